/*
 * Replays the window's events into Input, the player and the application in arrival order. Route()
 * takes one poll's batch; pointer events pass through ToScreen(), which uses the window size
 * Resize() last stored, so an event's place in the batch decides which size it is mapped with.
 * pressedInGroup_ holds what went down in the Input group being filled, and BeforeRelease() checks
 * it before a release goes in. The constructor divides by Screen's size, so the screen must have
 * one by then.
 */
#include "engine/window/WindowEventRouter.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "engine/core/Log.h"
#include "engine/input/Input.h"
#include "engine/io/Application.h"
#include "engine/player/Player.h"
#include "engine/render/Screen.h"

namespace engine {
namespace {

constexpr int64_t kMouseKeys = static_cast<int64_t>(KeyCode::Mouse0);
// Fingers share the pressed-in-this-group set with keys, above every key code.
constexpr int64_t kFingerKeys = int64_t{1} << 40;
// The largest screen a window may ask for (the frame buffer's own limit).
constexpr int kLargestScreen = 16384;

}  // namespace

WindowEventRouter::WindowEventRouter(int windowW, int windowH, bool screenFollows)
    : windowW_(std::max(1, windowW)),
      windowH_(std::max(1, windowH)),
      screenFollows_(screenFollows),
      focused_(Application::IsFocused()) {
  const double sw = Screen::Width(), sh = Screen::Height();
  // The smaller ratio lets the whole screen fit: a 1280x720 window on a 1920x1080 screen gives
  // 0.667. It stays fixed from here on, and must be set before Resize() divides by it.
  scale_ = std::min(windowW_ / sw, windowH_ / sh);
  if (screenFollows_) Resize(windowW_, windowH_);
}

Viewport WindowEventRouter::CurrentViewport() const {
  return FitViewport(Screen::Width(), Screen::Height(), windowW_, windowH_);
}

bool WindowEventRouter::TakeRedraw() {
  const bool r = redraw_;
  redraw_ = false;
  return r;
}

void WindowEventRouter::Resize(int w, int h) {
  windowW_ = std::max(1, w);
  windowH_ = std::max(1, h);
  redraw_ = true;
  if (!screenFollows_) return;
  // With scale_ at 2/3, a window dragged to 1280x960 asks for a 1920x1440 screen. The clamp keeps
  // a tiny window from asking for 0 pixels.
  const int sw = std::clamp(static_cast<int>(std::lround(windowW_ / scale_)), 1, kLargestScreen);
  const int sh = std::clamp(static_cast<int>(std::lround(windowH_ / scale_)), 1, kLargestScreen);
  if (sw != Screen::Width() || sh != Screen::Height()) Screen::SetResolution(sw, sh);
}

Vector2 WindowEventRouter::ToScreen(float x, float y, bool pixelCentre) const {
  // The mouse reports the pixel it is on; it points at that pixel's centre.
  const float c = pixelCentre ? 0.5f : 0.0f;
  return WindowToScreen(CurrentViewport(), Screen::Width(), Screen::Height(), x + c, y + c);
}

// Closes the Input group when `key` went down in it. For A down, B down, A up, B up in one poll,
// A's release starts the second group and empties the set, so B's release joins that group instead
// of costing another frame.
void WindowEventRouter::BeforeRelease(int64_t key) {
  if (pressedInGroup_.count(key) == 0) return;
  Input::NextFrame();
  pressedInGroup_.clear();
}

// Gives -1 for an unknown finger unless `begin` is set. With ids 0 and 1 in use, lifting 0 frees
// it and the next finger gets 0, not 2.
int WindowEventRouter::FingerId(int64_t systemId, bool begin) {
  auto it = fingers_.find(systemId);
  if (it != fingers_.end()) return it->second;
  if (!begin) return -1;
  int id = 0;
  for (;; ++id) {
    bool taken = false;
    for (const auto& [sys, game] : fingers_) taken = taken || game == id;
    if (!taken) break;
  }
  fingers_[systemId] = id;
  return id;
}

void WindowEventRouter::Route(const std::vector<WindowEvent>& events) {
  if (events.empty()) return;
  // What is still waiting from an earlier poll goes first, a frame ahead of this poll's.
  if (Input::HasPending()) Input::NextFrame();
  pressedInGroup_.clear();
  Player* player = Player::Current();
  for (const WindowEvent& e : events) {
    try {
      switch (e.kind) {
        case WindowEventKind::Close:
          // One window close can arrive as more than one event; once a quit is requested, further
          // ones are ignored.
          if (!Application::IsQuitRequested()) {
            Log::Info("window: closed, quitting");
            Application::Quit(0);
          }
          break;
        case WindowEventKind::Resized:
          Resize(static_cast<int>(e.x), static_cast<int>(e.y));
          break;
        case WindowEventKind::Exposed:
          redraw_ = true;
          break;
        case WindowEventKind::FocusGained:
        case WindowEventKind::FocusLost: {
          const bool focus = e.kind == WindowEventKind::FocusGained;
          // Repeats of the present state are dropped, so the player hears of changes only.
          if (focus == focused_) break;
          focused_ = focus;
          if (player) player->SetFocus(focus);
          break;
        }
        case WindowEventKind::Minimized:
          if (minimized_) break;
          minimized_ = true;
          if (player) player->SetPause(true);
          break;
        case WindowEventKind::Restored:
          // Window systems also report a restore when a maximised window shrinks back; without a
          // minimise before it, that must not unpause the game.
          if (!minimized_) break;
          minimized_ = false;
          redraw_ = true;
          if (player) player->SetPause(false);
          break;
        case WindowEventKind::MouseMove:
          Input::MoveMouse(ToScreen(e.x, e.y, true));
          break;
        case WindowEventKind::MouseDown:
          Input::MoveMouse(ToScreen(e.x, e.y, true));
          Input::PressMouse(static_cast<int>(e.code));
          pressedInGroup_.insert(kMouseKeys + e.code);
          break;
        case WindowEventKind::MouseUp:
          // The group must be split before the move, so that the release position lands in the
          // release's frame and not in the press's.
          BeforeRelease(kMouseKeys + e.code);
          Input::MoveMouse(ToScreen(e.x, e.y, true));
          Input::ReleaseMouse(static_cast<int>(e.code));
          break;
        case WindowEventKind::Wheel:
          Input::ScrollMouse({e.x, e.y});
          break;
        case WindowEventKind::FingerDown: {
          const int id = FingerId(e.code, true);
          Input::BeginTouch(id, ToScreen(e.x, e.y, false));
          pressedInGroup_.insert(kFingerKeys + id);
          break;
        }
        case WindowEventKind::FingerMove: {
          const int id = FingerId(e.code, false);
          if (id >= 0) Input::MoveTouch(id, ToScreen(e.x, e.y, false));
          break;
        }
        case WindowEventKind::FingerUp:
        case WindowEventKind::FingerCancel: {
          const int id = FingerId(e.code, false);
          if (id < 0) break;
          BeforeRelease(kFingerKeys + id);
          Input::MoveTouch(id, ToScreen(e.x, e.y, false));
          if (e.kind == WindowEventKind::FingerUp) {
            Input::EndTouch(id);
          } else {
            Input::CancelTouch(id);
          }
          fingers_.erase(e.code);
          break;
        }
        case WindowEventKind::KeyDown: {
          const auto key = static_cast<KeyCode>(e.code);
          if (!e.repeat) {
            Input::PressKey(key);
            pressedInGroup_.insert(e.code);
          }
          // A held Backspace types '\b' on each repeat, while a held Return types one newline.
          if (key == KeyCode::Backspace) Input::TypeText("\b");
          if (key == KeyCode::Return && !e.repeat) Input::TypeText("\n");
          break;
        }
        case WindowEventKind::KeyUp:
          BeforeRelease(e.code);
          Input::ReleaseKey(static_cast<KeyCode>(e.code));
          break;
        case WindowEventKind::Text:
          Input::TypeText(e.text);
          break;
      }
    } catch (const std::exception& ex) {
      // One bad event (text that is not UTF-8, an unknown button) must not lose the others.
      Log::Warning(std::string("window: event dropped: ") + ex.what());
    }
  }
}

}  // namespace engine
