// The on-screen console: the engine log in a draggable window, for builds without a terminal.
//
// While enabled it listens to the engine log (beside any other listener) and keeps the newest
// numMaxCount lines (all of them when isLimitedCount is off); it keeps them while hidden. The
// switch key toggles the window; shaking the device (squared acceleration above
// shakeMagnitude, in g squared) only opens it. The window shows a toolbar (Clear, Collapse)
// and the messages in a scroll view, each in its type's colour; the stack traces are kept
// but not shown. Lines may arrive from any thread, so the list is guarded by a lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/Log.h"
#include "engine/core/Math.h"
#include "engine/input/Input.h"
#include "engine/scene/Component.h"

namespace storage {

class Console4Build : public engine::Component {
  KEEL_OBJECT(Console4Build, engine::Component)

 public:
  struct Log {
    std::string Message;
    std::string StackTrace;
    engine::LogType Type = engine::LogType::Log;
  };

  static constexpr int kWindowId = 123456;

  Console4Build();
  ~Console4Build() override;

  bool isLimitedCount = true;
  int32_t numMaxCount = 300;
  engine::KeyCode switchKeyCode = engine::KeyCode::Escape;
  bool isEnabledByShakeDevice = true;
  float shakeMagnitude = 3;

  // A copy of the kept lines, oldest first.
  std::vector<Log> CatchedLogs() const;
  bool IsVisible() const { return _isVisible; }
  void SetVisible(bool visible) { _isVisible = visible; }
  bool IsCollapse() const { return _isCollapse; }
  engine::Rect WindowRect() const { return _windowRect; }
  engine::Vector2 ScrollPosition() const { return _scrollPosition; }
  // The text colour of a log type.
  engine::Color ColorOf(engine::LogType type) const;
  void Clear();

  void OnEnable() override;
  void OnDisable() override;
  void Update() override;
  void OnGUI() override;

 private:
  void HandleLog(const std::string& message, const std::string& trace, engine::LogType type);
  void DrawWindow();

  mutable std::mutex mutex_;
  std::vector<Log> _catchedLogs;
  bool _isVisible = false;
  std::map<engine::LogType, engine::Color> _colors;
  engine::Vector2 _scrollPosition{0, 0};
  bool _isCollapse = false;
  static constexpr int _kMargin = 20;
  engine::Rect _windowRect;
  int listener_ = 0;
};

}  // namespace storage
