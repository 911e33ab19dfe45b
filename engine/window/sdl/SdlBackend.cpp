#include "engine/window/sdl/SdlBackend.h"

#include "engine/window/sdl/SdlAudioDevice.h"

#include <utility>

#include "engine/window/sdl/SdlKeys.h"

namespace keel_window {
namespace {

using engine::WindowEvent;
using engine::WindowEventKind;

std::string Reason(const char* what) {
  return std::string(what) + ": " + SDL_GetError();
}

// The engine's button numbers: 0 primary, 1 secondary, 2 middle; -1 for the others.
int Button(Uint8 sdlButton) {
  switch (sdlButton) {
    case SDL_BUTTON_LEFT:
      return 0;
    case SDL_BUTTON_RIGHT:
      return 1;
    case SDL_BUTTON_MIDDLE:
      return 2;
    default:
      return -1;
  }
}

// Whether the surface's pixels are four bytes in an order the engine writes directly.
bool DirectOrder(Uint32 format, engine::PixelOrder* order) {
#if SDL_BYTEORDER == SDL_LIL_ENDIAN
  switch (format) {
    case SDL_PIXELFORMAT_RGB888:
    case SDL_PIXELFORMAT_ARGB8888:
      *order = engine::PixelOrder::Bgrx;
      return true;
    case SDL_PIXELFORMAT_BGR888:
    case SDL_PIXELFORMAT_ABGR8888:
      *order = engine::PixelOrder::Rgbx;
      return true;
    default:
      return false;
  }
#else
  (void)format;
  (void)order;
  return false;
#endif
}

// Starts SDL's video on the display the environment names: X11 when DISPLAY is set, else
// Wayland. Only these: SDL would otherwise fall back to drivers that show nothing (an
// off-screen or a console one), and a windowed run nobody can see is a failure. A driver
// chosen with SDL_VIDEODRIVER still wins over this choice.
std::string StartVideo() {
  const char* x11 = SDL_getenv("DISPLAY");
  const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
  std::string reasons;
  for (const auto& [driver, display] : {std::pair{"x11", x11}, std::pair{"wayland", wayland}}) {
    if (!display || !*display) continue;
    SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return {};
    if (!reasons.empty()) reasons += "; ";
    reasons += std::string("cannot reach the display ") + display + " (" + SDL_GetError() + ")";
  }
  return reasons.empty() ? "no display named" : reasons;
}

}  // namespace

SdlBackend::SdlBackend() = default;

// The window goes; the window system stays up until the process ends. Shutting SDL's video
// down unloads the libraries it opened (X11, the input method's, D-Bus), whose remaining
// allocations then leak, and a later window in the same process would pay for their start
// again.
SdlBackend::~SdlBackend() {
  if (window_) SDL_DestroyWindow(window_);
}

std::unique_ptr<engine::AudioDevice> SdlBackend::OpenAudioDevice(std::string& error) {
  SdlAudioDevice::Opened opened = SdlAudioDevice::Open();
  error = std::move(opened.error);
  return std::move(opened.device);
}

std::string SdlBackend::Open(const engine::WindowOpenSpec& spec) {
  // The host handles its own interrupt (a quit with its own exit code); SDL must not turn
  // Ctrl-C into a window close.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // A click that gives the window focus is a click in the game too, as a tap is on a phone.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // Touches are touches and the mouse is the mouse: neither is made up from the other.
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
  SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
  // The window surface is the window system's own image (shared memory), never a GPU texture
  // behind it: no graphics driver is loaded, and the window is not made again for one.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
    if (std::string reason = StartVideo(); !reason.empty()) return reason;
  }
  Uint32 flags = SDL_WINDOW_SHOWN;
  if (spec.resizable) flags |= SDL_WINDOW_RESIZABLE;
  window_ = SDL_CreateWindow(spec.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                             spec.width, spec.height, flags);
  if (!window_) return Reason("the window system refused the window");
  SDL_StartTextInput();
  return {};
}

void SdlBackend::Poll(std::vector<WindowEvent>& out) {
  SDL_Event e;
  while (SDL_PollEvent(&e)) Translate(e, out);
}

void SdlBackend::Translate(const SDL_Event& e, std::vector<WindowEvent>& out) {
  auto add = [&out](WindowEventKind kind, float x = 0, float y = 0, int64_t code = 0) {
    WindowEvent ev;
    ev.kind = kind;
    ev.x = x;
    ev.y = y;
    ev.code = code;
    out.push_back(std::move(ev));
  };
  switch (e.type) {
    case SDL_QUIT:
      add(WindowEventKind::Close);
      return;
    case SDL_WINDOWEVENT:
      if (!window_ || e.window.windowID != SDL_GetWindowID(window_)) return;
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          add(WindowEventKind::Close);
          return;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          add(WindowEventKind::Resized, static_cast<float>(e.window.data1),
              static_cast<float>(e.window.data2));
          return;
        case SDL_WINDOWEVENT_EXPOSED:
          add(WindowEventKind::Exposed);
          return;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          add(WindowEventKind::FocusGained);
          return;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          add(WindowEventKind::FocusLost);
          return;
        case SDL_WINDOWEVENT_MINIMIZED:
          add(WindowEventKind::Minimized);
          return;
        case SDL_WINDOWEVENT_RESTORED:
          add(WindowEventKind::Restored);
          return;
        default:
          return;
      }
    case SDL_MOUSEMOTION:
      if (e.motion.which == SDL_TOUCH_MOUSEID) return;
      add(WindowEventKind::MouseMove, static_cast<float>(e.motion.x),
          static_cast<float>(e.motion.y));
      return;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const int button = Button(e.button.button);
      if (e.button.which == SDL_TOUCH_MOUSEID || button < 0) return;
      add(e.type == SDL_MOUSEBUTTONDOWN ? WindowEventKind::MouseDown : WindowEventKind::MouseUp,
          static_cast<float>(e.button.x), static_cast<float>(e.button.y), button);
      return;
    }
    case SDL_MOUSEWHEEL: {
      if (e.wheel.which == SDL_TOUCH_MOUSEID) return;
      const float flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
      add(WindowEventKind::Wheel, e.wheel.preciseX * flip, e.wheel.preciseY * flip);
      return;
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
      if (!window_) return;
      int w = 0, h = 0;
      SDL_GetWindowSize(window_, &w, &h);
      const WindowEventKind kind = e.type == SDL_FINGERDOWN     ? WindowEventKind::FingerDown
                                   : e.type == SDL_FINGERMOTION ? WindowEventKind::FingerMove
                                                                : WindowEventKind::FingerUp;
      add(kind, e.tfinger.x * static_cast<float>(w), e.tfinger.y * static_cast<float>(h),
          static_cast<int64_t>(e.tfinger.fingerId));
      return;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const int64_t code = EngineKeyCode(e.key.keysym.sym);
      if (code == 0) return;
      add(e.type == SDL_KEYDOWN ? WindowEventKind::KeyDown : WindowEventKind::KeyUp, 0, 0, code);
      out.back().repeat = e.key.repeat != 0;
      return;
    }
    case SDL_TEXTINPUT: {
      add(WindowEventKind::Text);
      out.back().text = e.text.text;
      return;
    }
    default:
      return;
  }
}

engine::WindowSurface SdlBackend::BeginFrame() {
  engine::WindowSurface s;
  if (!window_) return s;
  // The surface is made again after a resize; asking each frame keeps it current.
  surface_ = SDL_GetWindowSurface(window_);
  if (!surface_) return s;
  s.width = surface_->w;
  s.height = surface_->h;
  if (DirectOrder(surface_->format->format, &s.order)) {
    s.pixels = static_cast<uint8_t*>(surface_->pixels);
    s.pitch = surface_->pitch;
    return s;
  }
  // Any other format: the engine draws into a copy that Show converts.
  s.order = engine::PixelOrder::Bgrx;
  shadowPitch_ = surface_->w * 4;
  shadow_.resize(static_cast<size_t>(shadowPitch_) * static_cast<size_t>(surface_->h));
  s.pixels = shadow_.data();
  s.pitch = shadowPitch_;
  return s;
}

void SdlBackend::Show(const std::vector<engine::RowSpan>& spans) {
  if (!window_ || !surface_ || spans.empty()) return;
  engine::PixelOrder order;
  const bool direct = DirectOrder(surface_->format->format, &order);
  std::vector<SDL_Rect> rects;
  rects.reserve(spans.size());
  for (const auto& span : spans) {
    const int y0 = span.y0 < 0 ? 0 : span.y0;
    const int y1 = span.y1 > surface_->h ? surface_->h : span.y1;
    if (y1 <= y0) continue;
    rects.push_back(SDL_Rect{0, y0, surface_->w, y1 - y0});
    if (!direct) {
      SDL_ConvertPixels(
          surface_->w, y1 - y0, SDL_PIXELFORMAT_RGB888,
          shadow_.data() + static_cast<size_t>(y0) * static_cast<size_t>(shadowPitch_),
          shadowPitch_, surface_->format->format,
          static_cast<uint8_t*>(surface_->pixels) + y0 * surface_->pitch, surface_->pitch);
    }
  }
  if (!rects.empty()) {
    SDL_UpdateWindowSurfaceRects(window_, rects.data(), static_cast<int>(rects.size()));
  }
}

}  // namespace keel_window

extern "C" __attribute__((visibility("default"))) engine::WindowBackend* keel_window_create(
    int abi) {
  if (abi != engine::kWindowBackendAbi) return nullptr;
  return new keel_window::SdlBackend();
}
