#include "engine/window/Window.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "engine/audio/AudioOutput.h"
#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"
#include "engine/framebuffer/FrameBuffer.h"
#include "engine/player/Player.h"
#include "engine/render/Screen.h"
#include "engine/window/FramePresenter.h"
#include "engine/window/WindowEventRouter.h"
#include "engine/window/WindowModule.h"

namespace engine {
namespace {

const Setting& WidthSetting() {
  static const Setting& s =
      Settings::Define("window.width", "0",
                       "width of the window of `keel run --window`, pixels; 0: half the screen");
  return s;
}

const Setting& HeightSetting() {
  static const Setting& s =
      Settings::Define("window.height", "0",
                       "height of the window of `keel run --window`, pixels; 0: half the screen");
  return s;
}

const Setting& FollowsSetting() {
  static const Setting& s = Settings::Define(
      "window.screen_follows", "false",
      "whether resizing the window resizes the screen the game sees (its resize listeners and "
      "canvas scalers); false keeps the screen's size and letterboxes it");
  return s;
}

// One window in the process: the window system's events and video are process-wide.
std::atomic<bool> gWindowInProcess{false};

// The frame buffer as the presenter reads it: its 0xAARRGGBB words as they are, and the rows
// `changed` holds.
FrameImage FrameBufferImage(const FrameBuffer::Area& changed) {
  const FrameBuffer& fb = FrameBuffer::Instance();
  FrameImage image;
  image.pixels = fb.Pixels().empty() ? nullptr : fb.Pixels().data();
  image.width = fb.Width();
  image.height = fb.Height();
  image.stride = fb.Pitch() / 4;
  image.changedTop = changed.y;
  image.changedBottom = changed.y + changed.height;
  return image;
}

// The rows of both areas (an empty one adds nothing).
FrameBuffer::Area Rows(const FrameBuffer::Area& a, const FrameBuffer::Area& b) {
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  const int top = std::min(a.y, b.y), bottom = std::max(a.y + a.height, b.y + b.height);
  return {0, top, 1, bottom - top};
}

struct OpenWindow {
  std::unique_ptr<WindowBackend> backend;
  std::unique_ptr<WindowEventRouter> router;
  FramePresenter presenter;
  FrameBuffer::Attachment attachment;
  // What the frame buffer drew since the last present: the frame last seen, and the rows its
  // frames changed since (kept while the window cannot be drawn).
  int64_t seenFrame = -1;
  FrameBuffer::Area unshown;
  std::vector<WindowEvent> events;
  Player* player = nullptr;
  int pollStep = 0;
  int presentStep = 0;
};

struct WindowSlot {
  std::unique_ptr<OpenWindow> open;
  ~WindowSlot() { Drop(); }
  void Drop() {
    if (!open) return;
    if (open->player && Player::Current() == open->player) {
      open->player->RemoveStep(open->pollStep);
      open->player->RemoveStep(open->presentStep);
    }
    // The device's code is the module's: it goes before the window and its module.
    AudioOutput::Current().UseDevice(nullptr);
    open.reset();
    gWindowInProcess = false;
  }
};

OpenWindow* Current() {
  WindowSlot* slot = FindGameSlot<WindowSlot>();
  return slot ? slot->open.get() : nullptr;
}

void Poll() {
  OpenWindow* w = Current();
  if (!w) return;
  w->events.clear();
  w->backend->Poll(w->events);
  w->router->Route(w->events);
}

void Present() {
  OpenWindow* w = Current();
  if (!w) return;
  // Nobody sees a minimised window: the frame buffer is not drawn for it meanwhile.
  if (w->router->Minimized()) {
    w->attachment.Release();
    return;
  }
  if (!w->attachment) w->attachment = FrameBuffer::Attach();
  // Each frame the buffer drew adds what it changed; a frame it did not draw changed nothing.
  const FrameBuffer& fb = FrameBuffer::Instance();
  if (fb.Frame() != w->seenFrame) {
    w->seenFrame = fb.Frame();
    w->unshown = Rows(w->unshown, fb.LastChange());
  }
  const WindowSurface surface = w->backend->BeginFrame();
  if (!surface.pixels) return;
  if (w->router->TakeRedraw()) w->presenter.Invalidate();
  const std::vector<RowSpan> spans =
      w->presenter.Present(FrameBufferImage(w->unshown), surface, w->router->CurrentViewport());
  w->unshown = {};
  if (!spans.empty()) w->backend->Show(spans);
}

int SizeSetting(const Setting& s, int fallback) {
  const int64_t v = s.Int();
  if (v < 0 || v > 16384) {
    throw ArgumentError("setting " + s.Key() + " must be between 0 and 16384, got " +
                        std::to_string(v));
  }
  return v == 0 ? fallback : static_cast<int>(v);
}

}  // namespace

void DefineWindowSettings() {
  WidthSetting();
  HeightSetting();
  FollowsSetting();
}

std::string Window::Open(const WindowOptions& options) {
  if (IsOpen()) return "a window is open already";
  Player* player = Player::Current();
  if (!player) return "no player is running to show in a window";
  int width = options.width, height = options.height;
  bool follows = false;
  try {
    if (width <= 0) width = SizeSetting(WidthSetting(), std::max(1, Screen::Width() / 2));
    if (height <= 0) height = SizeSetting(HeightSetting(), std::max(1, Screen::Height() / 2));
    follows = FollowsSetting().Bool();
  } catch (const ArgumentError& e) {
    return e.what();
  }
  if (std::string reason = MissingDisplayReason(); !reason.empty()) return reason;
  if (gWindowInProcess.exchange(true)) return "another game of this process has a window open";

  WindowBackendLoad load = LoadWindowBackend(options.modulePath);
  if (!load.backend) {
    gWindowInProcess = false;
    return load.error;
  }
  WindowOpenSpec spec;
  spec.title = options.title;
  spec.width = width;
  spec.height = height;
  if (std::string reason = load.backend->Open(spec); !reason.empty()) {
    load.backend.reset();
    gWindowInProcess = false;
    return reason;
  }
  // Sound goes to the window system's device from now on; without one the game keeps the null
  // device, whose timing is the same.
  std::string audioError;
  if (auto device = load.backend->OpenAudioDevice(audioError)) {
    AudioOutput::Current().UseDevice(std::move(device));
  } else {
    Log::Warning("window: no sound: " + audioError);
  }
  auto w = std::make_unique<OpenWindow>();
  w->backend = std::move(load.backend);
  w->router = std::make_unique<WindowEventRouter>(width, height, follows);
  w->attachment = FrameBuffer::Attach();
  w->player = player;
  // The poll goes before the input step when the input step is not installed yet, so that a
  // poll's events reach the frame they arrived in.
  w->pollStep = player->AddStep(PlayerStep::Platform, &Poll);
  w->presentStep = player->AddStep(PlayerStep::EndOfFrame, &Present);
  GameSlot<WindowSlot>().open = std::move(w);
  return {};
}

bool Window::IsOpen() {
  return Current() != nullptr;
}

void Window::Close() {
  if (WindowSlot* slot = FindGameSlot<WindowSlot>()) slot->Drop();
}

int Window::Width() {
  OpenWindow* w = Current();
  return w ? w->router->WindowWidth() : 0;
}

int Window::Height() {
  OpenWindow* w = Current();
  return w ? w->router->WindowHeight() : 0;
}

WindowBackend* Window::Backend() {
  OpenWindow* w = Current();
  return w ? w->backend.get() : nullptr;
}

}  // namespace engine
