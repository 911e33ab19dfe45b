/*
 * Turns each frame's mouse, touch and typed input into calls on UI components. Process feeds every
 * pointer through Down, Drag and Up, which share one Press record per pointer id in the current
 * game's Presses slot. Down creates the record and Up removes it, so Drag and Up do nothing for an
 * id that has none. Raycast picks the graphic under a point, and FindHandler climbs from it to the
 * component that receives the calls. Typed text goes to the selected component, which Down also
 * sets.
 */
#include "engine/ui/EventSystem.h"

#include <exception>
#include <map>

#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/input/Input.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/Transform.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/CanvasGroup.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/RaycastFilter.h"

namespace engine {
namespace {

struct Press {
  // Weak, so a press does not keep its control in memory. `handler` points into the same
  // component, so check that the owner is alive before using it.
  std::weak_ptr<Object> owner;  // the handler component
  PointerHandler* handler = nullptr;
  PointerEventData data;
};

struct Presses {
  std::map<int, Press> pressed;
  bool dispatching = false;  // the game's input step hands pointers to Process
  std::weak_ptr<Component> selected;
};

std::map<int, Press>& Pressed() {
  return GameSlot<Presses>().pressed;
}

// Logs a std::exception thrown by a handler and carries on, so one failing control does not stop
// the remaining pointers of the frame. Other exception types pass through.
template <class Fn>
void Guarded(Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    Log::Exception(e.what());
  }
}

bool PassesFilters(const Graphic& g, Vector2 sp, Camera* cam) {
  bool ignoreParentGroups = false;
  for (const Transform* t = &g.GetTransform(); t; t = t->Parent()) {
    bool stop = false;
    auto comps = t->Owner()->Components();  // a filter may add components
    for (auto& c : comps) {
      if (!c->IsAlive() || !c->IsBehaviour() || !c->IsActiveAndEnabled()) continue;
      // Only marks the walk to end after this object: its remaining components still get their
      // say.
      if (auto* canvas = As<Canvas>(c.get()); canvas && canvas->overrideSorting) stop = true;
      if (auto* group = As<CanvasGroup>(c.get())) {
        // Once one group has ignored its parents, later groups are skipped, but raycast filters
        // further up still run. The group that sets the flag is itself still checked just below.
        if (ignoreParentGroups) continue;
        if (group->ignoreParentGroups) ignoreParentGroups = true;
        if (!group->blocksRaycasts) return false;
        continue;
      }
      if (auto* filter = dynamic_cast<RaycastFilter*>(c.get())) {
        if (!filter->IsRaycastLocationValid(sp, cam)) return false;
      }
    }
    if (stop) break;
  }
  return true;
}

struct Found {
  std::shared_ptr<Component> owner;
  PointerHandler* handler = nullptr;
};

Found FindHandler(const SceneObject& from) {
  for (const Transform* t = &from.GetTransform(); t; t = t->Parent()) {
    for (auto& c : t->Owner()->Components()) {
      if (!c->IsAlive() || !c->IsBehaviour() || !c->IsActiveAndEnabled()) continue;
      if (auto* h = dynamic_cast<PointerHandler*>(c.get())) return Found{c, h};
    }
  }
  return {};
}

void Down(int id, Vector2 pos) {
  PointerEventData data;
  data.pointerId = id;
  data.position = data.pressPosition = pos;
  Press press;
  if (auto hit = EventSystem::Raycast(pos)) {
    data.eventCamera = hit->eventCamera;
    Found f = FindHandler(hit->graphic->GetSceneObject());
    if (f.handler) {
      press.owner = f.owner;
      press.handler = f.handler;
    }
  }
  press.data = data;
  // Stored even when nothing was hit; the null handler then keeps Drag and Up silent. A second
  // press with the same id replaces the first.
  Pressed()[id] = press;
  // A press that finds no handler clears the selection. This runs before OnPointerDown, so the old
  // control is deselected before the new one hears of its press.
  EventSystem::SetSelected(press.handler ? std::static_pointer_cast<Component>(press.owner.lock())
                                         : nullptr);
  if (press.handler) Guarded([&] { press.handler->OnPointerDown(data); });
}

void Drag(int id, Vector2 pos) {
  auto it = Pressed().find(id);
  if (it == Pressed().end()) return;
  Press& p = it->second;
  // Process calls this every frame the pointer is held, so a pointer at rest must be filtered out
  // here.
  if (pos == p.data.position) return;
  p.data.delta = pos - p.data.position;
  p.data.position = pos;
  if (p.handler && Alive(p.owner)) {
    // Copied out of the map entry, so the call does not depend on `p` staying valid while the
    // handler runs.
    PointerEventData data = p.data;
    PointerHandler* h = p.handler;
    Guarded([&] { h->OnDrag(data); });
  }
}

void Up(int id, Vector2 pos, bool click) {
  auto it = Pressed().find(id);
  if (it == Pressed().end()) return;
  Press p = it->second;
  // Removed before any handler runs, which is why the record was copied first.
  Pressed().erase(it);
  p.data.delta = pos - p.data.position;
  p.data.position = pos;
  if (!p.handler || !Alive(p.owner)) return;
  Guarded([&] { p.handler->OnPointerUp(p.data); });
  if (!click) return;
  // Cast again after OnPointerUp, so changes that call made to the UI count.
  auto hit = EventSystem::Raycast(pos);
  if (!hit) return;
  Found f = FindHandler(hit->graphic->GetSceneObject());
  // Compares handler components, not graphics: pressing a button's label and releasing on its
  // background still clicks. The null test matters because an expired owner would otherwise equal
  // an empty Found.
  if (f.owner && f.owner == p.owner.lock()) Guarded([&] { p.handler->OnPointerClick(p.data); });
}

}  // namespace

std::optional<RaycastHit> EventSystem::Raycast(Vector2 sp) {
  // The list is in drawing order, so walking it backwards meets the topmost graphic first. A
  // graphic that fails a check lets the search go on beneath it.
  const std::vector<Graphic*> list = Canvas::DrawList();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    Graphic* g = *it;
    if (!g->IsAlive() || !g->IsActiveAndEnabled() || !g->raycastTarget) continue;
    Canvas* canvas = g->GetCanvas();
    if (!canvas) continue;
    Camera* cam = canvas->EventCamera();
    if (!g->ContainsScreenPoint(sp, cam)) continue;
    if (!PassesFilters(*g, sp, cam)) continue;
    return RaycastHit{g, canvas, cam};
  }
  return std::nullopt;
}

void EventSystem::Attach() {
  Presses& presses = GameSlot<Presses>();
  // The flag lives in the game's slot, so repeated calls register Process only once for each game.
  if (!presses.dispatching) {
    Input::AddPointerDispatcher(&EventSystem::Process);
    presses.dispatching = true;
  }
  Input::Attach();
}

std::shared_ptr<Component> EventSystem::Selected() {
  std::shared_ptr<Component> c = GameSlot<Presses>().selected.lock();
  return Alive(c) ? c : nullptr;
}

void EventSystem::SetSelected(std::shared_ptr<Component> control) {
  Presses& presses = GameSlot<Presses>();
  std::shared_ptr<Component> before = presses.selected.lock();
  if (before == control) return;
  // Stored before OnDeselect runs, so a handler that asks for the selection or changes it already
  // sees the new one.
  presses.selected = control;
  if (!Alive(before)) return;
  if (auto* h = dynamic_cast<TextInputHandler*>(before.get())) Guarded([&] { h->OnDeselect(); });
}

void EventSystem::Process() {
  Canvas::RefitAll();
  const Vector2 mouse = Input::MousePosition();
  // Press, drag, release in this order, so a button that went down and up within one frame still
  // gets both calls.
  if (Input::GetMouseButtonDown(0)) Down(-1, mouse);
  if (Input::GetMouseButton(0)) Drag(-1, mouse);
  if (Input::GetMouseButtonUp(0)) Up(-1, mouse, true);
  for (const Touch& t : Input::Touches()) {
    switch (t.phase) {
      case TouchPhase::Began:
        Down(t.fingerId, t.position);
        break;
      case TouchPhase::Moved:
      case TouchPhase::Stationary:
        Drag(t.fingerId, t.position);
        break;
      case TouchPhase::Ended:
        Up(t.fingerId, t.position, true);
        break;
      case TouchPhase::Canceled:
        Up(t.fingerId, t.position, false);
        break;
    }
  }
  // Read after the pointers, so text goes to the control this frame's presses selected.
  const std::string& typed = Input::InputString();
  if (typed.empty()) return;
  std::shared_ptr<Component> selected = Selected();
  if (!selected || !selected->IsActiveAndEnabled()) return;
  if (auto* h = dynamic_cast<TextInputHandler*>(selected.get())) {
    Guarded([&] { h->OnTextInput(typed); });
  }
}

}  // namespace engine
