/*
 * Gathers engine log lines and draws them in a window. The listener set in OnEnable passes each
 * line to HandleLog, which stores and trims under mutex_; DrawWindow works on a copy, so the lock
 * is not held while drawing. mutex_ guards the list alone: the visibility, collapse and scroll
 * state is used without it by the frame and GUI callbacks.
 */
#include "storage/Console4Build.h"

#include <algorithm>
#include <utility>

#include "engine/gui/Gui.h"
#include "engine/render/Screen.h"

namespace storage {
namespace {

constexpr engine::Color kRed{1, 0, 0, 1};
constexpr engine::Color kWhite{1, 1, 1, 1};
constexpr engine::Color kYellow{1, 0.92f, 0.016f, 1};

}  // namespace

// The rectangle is computed once from the screen size at construction: 1280 x 720 gives 1240 x 680
// at (20, 20).
Console4Build::Console4Build()
    : _colors{{engine::LogType::Error, kRed},
              {engine::LogType::Assert, kWhite},
              {engine::LogType::Warning, kYellow},
              {engine::LogType::Log, kWhite},
              {engine::LogType::Exception, kRed}},
      _windowRect{static_cast<float>(_kMargin), static_cast<float>(_kMargin),
                  static_cast<float>(engine::Screen::Width() - 2 * _kMargin),
                  static_cast<float>(engine::Screen::Height() - 2 * _kMargin)} {}

Console4Build::~Console4Build() {
  // The listener captures `this`, so it must not outlive the component, even when OnDisable never
  // ran.
  if (listener_) engine::Log::RemoveListener(listener_);
}

std::vector<Console4Build::Log> Console4Build::CatchedLogs() const {
  std::lock_guard lock(mutex_);
  return _catchedLogs;
}

engine::Color Console4Build::ColorOf(engine::LogType type) const {
  auto it = _colors.find(type);
  return it == _colors.end() ? kWhite : it->second;
}

void Console4Build::Clear() {
  std::lock_guard lock(mutex_);
  _catchedLogs.clear();
}

void Console4Build::OnEnable() {
  // A second listener would store each line twice, and the id of the first would be lost.
  if (listener_) return;
  listener_ =
      engine::Log::AddListener([this](const std::string& message, const std::string& trace,
                                      engine::LogType type) { HandleLog(message, trace, type); });
}

void Console4Build::OnDisable() {
  if (!listener_) return;
  engine::Log::RemoveListener(listener_);
  listener_ = 0;
}

void Console4Build::HandleLog(const std::string& message, const std::string& trace,
                              engine::LogType type) {
  std::lock_guard lock(mutex_);
  _catchedLogs.push_back(Log{message, trace, type});
  if (isLimitedCount) {
    const int64_t count = static_cast<int64_t>(_catchedLogs.size());
    // With a limit of 300, 301 lines drop 1 and 5 lines drop none. A negative limit empties the
    // list, as the clamp stops at count.
    const int64_t excess = std::clamp<int64_t>(count - numMaxCount, 0, count);
    _catchedLogs.erase(_catchedLogs.begin(), _catchedLogs.begin() + excess);
  }
}

void Console4Build::Update() {
  if (engine::Input::GetKeyDown(switchKeyCode)) _isVisible = !_isVisible;
  if (isEnabledByShakeDevice) {
    const engine::Vector3 a = engine::Input::Acceleration();
    // Compared squared, which saves the root: the default 3 is reached at about 1.73 g.
    if (a.x * a.x + a.y * a.y + a.z * a.z > shakeMagnitude) _isVisible = true;
  }
}

void Console4Build::OnGUI() {
  if (!_isVisible) return;
  // The returned rectangle carries any dragging over to the next pass.
  _windowRect = engine::Gui::Window(
      kWindowId, _windowRect, [this](int) { DrawWindow(); }, "Console");
}

void Console4Build::DrawWindow() {
  using engine::Gui;
  using engine::GuiContent;
  using engine::GuiLayout;
  // Both passes of the window draw the same lines, even if a line arrives in between.
  const std::vector<Log> logs = CatchedLogs();

  GuiLayout::BeginHorizontal();
  Gui::Skin().button.fixedHeight = 40;
  // Empties the kept list only; this pass goes on drawing its copy.
  if (GuiLayout::Button(GuiContent("Clear", "Clear the contents of the console."))) Clear();
  _isCollapse = GuiLayout::Toggle(_isCollapse, GuiContent("Collapse", "Hide repeated messages."),
                                  {GuiLayout::ExpandWidth(false)});
  GuiLayout::EndHorizontal();

  Gui::Skin().verticalSlider.fixedWidth = 40;
  Gui::Skin().verticalScrollbar.fixedWidth = 40;
  _scrollPosition = GuiLayout::BeginScrollView(_scrollPosition);
  // A copy, so the larger font stays with these labels and out of the shared skin.
  engine::GuiStyle style = Gui::Skin().label;
  style.fontSize = 26;
  for (size_t i = 0; i < logs.size(); ++i) {
    // Compares with the line directly before, by message alone: A A B A shows as A B A.
    if (_isCollapse && i > 0 && logs[i].Message == logs[i - 1].Message) continue;
    Gui::SetContentColor(ColorOf(logs[i].Type));
    GuiLayout::Label(logs[i].Message, style);
  }
  // The content colour outlasts the loop, so it is set back for whatever is drawn next.
  Gui::SetContentColor(kWhite);
  GuiLayout::EndScrollView();

  Gui::DragWindow({0, 0, 10000, 20});
}

}  // namespace storage
