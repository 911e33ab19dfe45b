/*
 * Turns fed events into the keys, pointer, touches, wheel and text that game code reads during one
 * frame. The feeding calls queue events in the last group of `pending`; once per frame `Step` has
 * `BeginFrame` clear the previous frame's changes and apply the first group, then runs the pointer
 * dispatchers. The readers return what that left in `InputState`. Readers and feeders go through
 * `Attach` first, which installs the step and resets the state when a player gets it for the first
 * time.
 */
#include "engine/input/Input.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <utility>

#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/runtime/PlayerHook.h"

namespace engine {
namespace {

enum class Kind {
  KeyDown,
  KeyUp,
  Mouse,
  TouchBegin,
  TouchMove,
  TouchEnd,
  TouchCancel,
  Accel,
  Scroll,
  Text
};

struct Event {
  Kind kind;
  int code = 0;  // key code, or finger id
  Vector3 value;
  std::string text = {};
};

struct InputState {
  // `held` lasts until the key is released, while `down` and `up` live for one frame. A key
  // pressed and released in the same group ends up in both `down` and `up` but not in `held`.
  std::set<int> held, down, up;  // keys; mouse buttons are Mouse0 + n
  Vector2 mouse;
  std::vector<Touch> touches;
  Vector3 acceleration{0, 0, -1};
  Vector2 scroll;
  std::string typed;
  // One group per frame: `BeginFrame` consumes the front, `Feed` appends to the back. An empty
  // group still uses up a frame.
  std::deque<std::vector<Event>> pending;
};

InputState& TheInput() {
  KEEL_ASSERT_MAIN_THREAD();
  return GameSlot<InputState>();
}

// Kept apart from `InputState` so that the reset in `Attach` does not drop registered dispatchers.
struct Dispatchers {
  std::vector<std::pair<int, std::function<void()>>> list;
  int next = 1;
};

Dispatchers& D() {
  return GameSlot<Dispatchers>();
}

const char kHookKey = 0;

void Step() {
  Input::BeginFrame();
  // Iterates over a copy, so a dispatcher may add or remove entries while running. One removed
  // during this loop still runs this frame if its turn has not come yet.
  auto dispatchers = D().list;
  for (auto& [id, fn] : dispatchers) {
    try {
      fn();
    } catch (const std::exception& e) {
      Log::Exception(e.what());
    }
  }
}

void Feed(Event e) {
  Input::Attach();
  InputState& s = TheInput();
  if (s.pending.empty()) s.pending.emplace_back();
  s.pending.back().push_back(e);
}

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing
// past U+10FFFF.
bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // Each continuation byte adds six bits. E2 82 AC starts with cp = 2, becomes 130 and then
    // 8364, which is U+20AC.
    for (size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Indexed by the number of continuation bytes: the smallest code point that needs that many.
    // C0 80 decodes to 0, below 0x80, so it is rejected as overlong.
    static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

int MouseKey(int button) {
  return static_cast<int>(KeyCode::Mouse0) + button;
}

// Skips finished touches, which stay listed until the next frame, so a finger id can begin again
// beside its old entry. The pointer goes stale once `touches` grows or shrinks.
Touch* FindTouch(InputState& s, int finger) {
  for (auto& t : s.touches) {
    if (t.fingerId == finger && t.phase != TouchPhase::Ended && t.phase != TouchPhase::Canceled)
      return &t;
  }
  return nullptr;
}

// Applies one event; false when it has to wait for the next frame.
bool Apply(InputState& s, const Event& e) {
  switch (e.kind) {
    case Kind::KeyDown:
      // A repeated press of a held key inserts nothing, so it does not count as a second `down`.
      if (s.held.insert(e.code).second) s.down.insert(e.code);
      return true;
    case Kind::KeyUp:
      if (s.held.erase(e.code)) s.up.insert(e.code);
      return true;
    case Kind::Mouse:
      s.mouse = {e.value.x, e.value.y};
      return true;
    case Kind::Accel:
      s.acceleration = e.value;
      return true;
    case Kind::Scroll:
      s.scroll = s.scroll + Vector2{e.value.x, e.value.y};
      return true;
    case Kind::Text:
      s.typed += e.text;
      return true;
    case Kind::TouchBegin: {
      if (FindTouch(s, e.code)) return true;  // that finger is down already
      s.touches.push_back(Touch{e.code, {e.value.x, e.value.y}, {}, TouchPhase::Began, 1});
      return true;
    }
    case Kind::TouchMove: {
      Touch* t = FindTouch(s, e.code);
      if (!t) return true;
      const Vector2 p{e.value.x, e.value.y};
      // Sums the moves of one frame: going from x = 10 to 13 and then 15 gives a delta of 5.
      t->deltaPosition = t->deltaPosition + (p - t->position);
      t->position = p;
      // A touch that begins and moves in one frame keeps Began, otherwise readers would miss its
      // start.
      if (t->phase != TouchPhase::Began) t->phase = TouchPhase::Moved;
      return true;
    }
    case Kind::TouchEnd:
    case Kind::TouchCancel: {
      Touch* t = FindTouch(s, e.code);
      if (!t) return true;
      if (t->phase == TouchPhase::Began) return false;  // let the frame see it begin
      t->phase = e.kind == Kind::TouchEnd ? TouchPhase::Ended : TouchPhase::Canceled;
      return true;
    }
  }
  return true;
}

}  // namespace

void Input::Attach() {
  if (EnsurePlayerStep(&kHookKey, PlayerStep::Platform, &Step) == HookResult::Installed) {
    // A new player starts with nothing held; what was fed for it is kept.
    InputState& s = TheInput();
    // The queue is taken out first because assigning a fresh state would discard it.
    auto pending = std::move(s.pending);
    s = InputState{};
    s.pending = std::move(pending);
  }
}

void Input::BeginFrame() {
  InputState& s = TheInput();
  s.down.clear();
  s.up.clear();
  s.scroll = {};
  s.typed.clear();
  // Finished touches were visible for one whole frame and go now, before new events are applied.
  std::erase_if(s.touches, [](const Touch& t) {
    return t.phase == TouchPhase::Ended || t.phase == TouchPhase::Canceled;
  });
  for (auto& t : s.touches) {
    t.phase = TouchPhase::Stationary;
    t.deltaPosition = {};
  }
  if (s.pending.empty()) return;
  std::vector<Event> now = std::move(s.pending.front());
  s.pending.pop_front();
  std::vector<Event> later;
  for (const auto& e : now) {
    if (!Apply(s, e)) later.push_back(e);
  }
  // Deferred events go ahead of the next group's own. If that group begins a touch with the same
  // finger, the old touch must end first, or the new begin would be ignored.
  if (!later.empty()) {
    if (s.pending.empty()) s.pending.emplace_back();
    auto& next = s.pending.front();
    next.insert(next.begin(), later.begin(), later.end());
  }
}

bool Input::GetKey(KeyCode key) {
  // The comma runs `Attach` first, so a new player's state is reset before it is read.
  return Attach(), TheInput().held.count(static_cast<int>(key)) > 0;
}
bool Input::GetKeyDown(KeyCode key) {
  return Attach(), TheInput().down.count(static_cast<int>(key)) > 0;
}
bool Input::GetKeyUp(KeyCode key) {
  return Attach(), TheInput().up.count(static_cast<int>(key)) > 0;
}
bool Input::AnyKey() {
  return Attach(), !TheInput().held.empty();
}
bool Input::AnyKeyDown() {
  return Attach(), !TheInput().down.empty();
}

bool Input::GetMouseButton(int button) {
  Attach();
  // Without the range check, button 3 would map to key code 326, past the mouse buttons.
  return button >= 0 && button <= 2 && TheInput().held.count(MouseKey(button)) > 0;
}
bool Input::GetMouseButtonDown(int button) {
  Attach();
  return button >= 0 && button <= 2 && TheInput().down.count(MouseKey(button)) > 0;
}
bool Input::GetMouseButtonUp(int button) {
  Attach();
  return button >= 0 && button <= 2 && TheInput().up.count(MouseKey(button)) > 0;
}

Vector2 Input::MousePosition() {
  return Attach(), TheInput().mouse;
}
int Input::TouchCount() {
  return Attach(), static_cast<int>(TheInput().touches.size());
}

Touch Input::GetTouch(int index) {
  if (index < 0 || index >= TouchCount()) {
    throw IndexOutOfRangeError("Index out of bounds: touch " + std::to_string(index));
  }
  return TheInput().touches[static_cast<size_t>(index)];
}

std::vector<Touch> Input::Touches() {
  return Attach(), TheInput().touches;
}
Vector3 Input::Acceleration() {
  return Attach(), TheInput().acceleration;
}

Vector2 Input::MouseScrollDelta() {
  return Attach(), TheInput().scroll;
}
// The reference is to live state that the next `BeginFrame` clears; copy the text to keep it
// longer.
const std::string& Input::InputString() {
  return Attach(), TheInput().typed;
}

bool Input::PrimaryPointerDown() {
  if (GetMouseButtonDown(0)) return true;
  // Looks at the first listed touch only, so a second finger landing while the first stays down
  // reads false.
  return TouchCount() > 0 && TheInput().touches.front().phase == TouchPhase::Began;
}

void Input::PressKey(KeyCode key) {
  Feed({Kind::KeyDown, static_cast<int>(key), {}});
}
void Input::ReleaseKey(KeyCode key) {
  Feed({Kind::KeyUp, static_cast<int>(key), {}});
}
void Input::MoveMouse(Vector2 p) {
  Feed({Kind::Mouse, 0, {p.x, p.y, 0}});
}

void Input::PressMouse(int button) {
  if (button < 0 || button > 2) throw ArgumentOutOfRangeError("Mouse button must be 0, 1 or 2.");
  Feed({Kind::KeyDown, MouseKey(button), {}});
}

void Input::ReleaseMouse(int button) {
  if (button < 0 || button > 2) throw ArgumentOutOfRangeError("Mouse button must be 0, 1 or 2.");
  Feed({Kind::KeyUp, MouseKey(button), {}});
}

void Input::Tap(Vector2 position) {
  MoveMouse(position);
  PressMouse(0);
  // Puts the release in a new group, so press and release fall in different frames. Whatever is
  // fed after the tap joins the release's group.
  NextFrame();
  ReleaseMouse(0);
}

void Input::BeginTouch(int fingerId, Vector2 p) {
  Feed({Kind::TouchBegin, fingerId, {p.x, p.y, 0}});
}
void Input::MoveTouch(int fingerId, Vector2 p) {
  Feed({Kind::TouchMove, fingerId, {p.x, p.y, 0}});
}
void Input::EndTouch(int fingerId) {
  Feed({Kind::TouchEnd, fingerId, {}});
}
void Input::CancelTouch(int fingerId) {
  Feed({Kind::TouchCancel, fingerId, {}});
}
void Input::SetAcceleration(Vector3 a) {
  Feed({Kind::Accel, 0, a});
}

void Input::ScrollMouse(Vector2 delta) {
  Feed({Kind::Scroll, 0, {delta.x, delta.y, 0}, {}});
}

void Input::TypeText(std::string_view utf8) {
  // Checked before queuing, so bad text throws here in the caller and not later in the input step.
  if (!ValidUtf8(utf8)) throw ArgumentError("typed text must be UTF-8");
  if (utf8.empty()) return;
  Feed({Kind::Text, 0, {}, std::string(utf8)});
}

void Input::NextFrame() {
  Attach();
  TheInput().pending.emplace_back();
}

bool Input::HasPending() {
  // Empty groups left by `NextFrame` do not count as waiting input.
  for (auto& group : TheInput().pending) {
    if (!group.empty()) return true;
  }
  return false;
}

int Input::AddPointerDispatcher(std::function<void()> fn) {
  Dispatchers& d = D();
  d.list.emplace_back(d.next, std::move(fn));
  // Returns the id just stored, then advances; ids start at 1 and are not reused after removal.
  return d.next++;
}

void Input::RemovePointerDispatcher(int id) {
  std::erase_if(D().list, [id](const auto& d) { return d.first == id; });
}

}  // namespace engine
