/*
 * Connects control events to the script callbacks while the component is enabled, and a list
 * item's button to its own click callback. Enabling adds a listener to each living control and
 * stores a closure that removes it again; disabling runs those closures. The handlers read the
 * callback members when an event fires, so a callback can be replaced without listening anew.
 */
#include "widgets/ComplexButton.h"

#include "engine/core/Log.h"
#include "engine/ui/Button.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Toggle.h"

namespace {

// Adds `fn` to a toggle's or slider's value event; returns what removes it again.
template <class Control, class Fn>
std::function<void()> Listen(const std::shared_ptr<Control>& control, const void* key, Fn&& fn) {
  control->onValueChanged.AddListener(std::forward<Fn>(fn), key);
  // The remover holds the control weakly, so a pending removal neither keeps the control in memory
  // nor touches one that is gone.
  std::weak_ptr<Control> weak = control;
  return [weak, key] {
    if (auto c = weak.lock()) c->onValueChanged.RemoveListener(key, 0);
  };
}

}  // namespace

ComplexButton::ComplexButton() = default;

void ComplexButton::OnEnable() {
  OnDisable();  // never twice on one control
  if (engine::Alive(mainTgl)) {
    detach_.push_back(Listen(mainTgl, this, [this](bool v) {
      if (onMainTglValueChanged) onMainTglValueChanged(v);
    }));
  }
  if (engine::Alive(mainSlider)) {
    detach_.push_back(Listen(mainSlider, this, [this](float v) {
      if (onMainSliderValueChanged) onMainSliderValueChanged(v);
    }));
  }
  // Member pointers let one loop serve all four buttons and still look up the current callback at
  // click time.
  struct ButtonSlot {
    const std::shared_ptr<engine::Button>& button;
    VoidDelegate ComplexButton::*callback;
    const char* name;
  } buttons[] = {
      {lockBtn, &ComplexButton::onLockBtnClick, "onLockBtnClick"},
      {normalBtn, &ComplexButton::onNormalBtnClick, "onNormalBtnClick"},
      {foreBtn, &ComplexButton::onForeBtnClick, "onForeBtnClick"},
      {overlayBtn, &ComplexButton::onOverlayBtnClick, "onOverlayBtnClick"},
  };
  for (const auto& b : buttons) {
    if (!engine::Alive(b.button)) continue;
    // Copied out of the table, which no longer exists when the button is clicked.
    auto callback = b.callback;
    std::string name = b.name;
    // One key per button slot, so that the same button in two slots gets both handlers.
    const void* key = reinterpret_cast<const char*>(this) + (&b - buttons);
    // The key is this component's address plus the slot index, 0 to 3. It serves only as an
    // identity and is never dereferenced.
    b.button->onClick.AddListener(
        [this, callback, name] {
          if (this->*callback) {
            (this->*callback)();
          } else {
            engine::Log::Error(name + " is empty delegate");
          }
        },
        key);
    std::weak_ptr<engine::Button> weak = b.button;
    detach_.push_back([weak, key] {
      if (auto c = weak.lock()) c->onClick.RemoveListener(key, 0);
    });
  }
}

void ComplexButton::OnDisable() {
  // The list is emptied before the removers run, so a nested call finds nothing left to remove.
  auto detach = std::move(detach_);
  detach_.clear();
  for (auto& d : detach) d();
}

void ScrollRectItem::Start() {
  if (!engine::Alive(itemBtn)) return;
  // The listener is not removed and may outlive this item, so it must check the weak reference
  // before using the raw `this`.
  std::weak_ptr<engine::Object> self = shared_from_this();
  itemBtn->onClick.AddListener([self, this] {
    if (engine::Alive(self)) OnClick();
  });
}

void ScrollRectItem::OnClick() {
  if (onItemClick) {
    onItemClick();
  } else {
    engine::Log::Error("onItemClick is empty delegate");
  }
}
