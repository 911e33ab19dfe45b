/*
 * Immediate-mode GUI that turns calls into a per-frame list of records, while presses, drags and
 * scrolling are answered during the call itself. Inside a window or area the caller's function
 * runs twice: the first run builds a tree of layout nodes, which is then measured from the
 * children up and placed from the root down, and the second run takes the nodes back in call order
 * to record controls at their rectangles. Both runs must therefore make the same layout calls.
 * Colours, skin and drags live in per-game state and outlast a frame; the records and tooltip do
 * not.
 */
#include "engine/gui/Gui.h"

#include <algorithm>
#include <utility>

#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"
#include "engine/framebuffer/TextLayout.h"
#include "engine/input/Input.h"
#include "engine/player/Time.h"
#include "engine/render/Screen.h"

namespace engine {
namespace {

constexpr float kSpacing = 4;  // between the items of a layout group

// One layout entry of a Window or Area, in the order of the calls (pre-order).
struct Node {
  enum class Kind : uint8_t { Leaf, Horizontal, Vertical, Scroll, Space };
  Kind kind = Kind::Leaf;
  float w = 0, h = 0;  // preferred size
  // Along the group's axis a stretching child gets a share of the spare room; across it, the
  // group's whole thickness.
  bool stretchW = false, stretchH = false;
  // Set when a width or height was given outright, so that Measure does not replace it with the
  // size of the group's children.
  bool fixedW = false, fixedH = false;
  float minW = 0, minH = 0;
  // Indices into Scope::nodes, not pointers, because the vector may move its nodes while the
  // layout pass still adds to it.
  std::vector<int> children;
  Rect rect;  // area-local; scroll content is placed unscrolled
  // For scroll nodes only: the full height of the children, whether that exceeds the view, and the
  // width the bar then takes from the content.
  float contentH = 0;
  bool vbar = false;
  float barW = 0;
};

// The working state of one RunScope call, living on that call's stack. The first pass fills nodes
// and open; the second moves cursor and uses the three stacks below it.
struct Scope {
  std::vector<Node> nodes;
  std::vector<int> open;  // groups begun and not yet ended (layout pass)
  size_t cursor = 0;      // the next node of the drawing pass
  // Scroll offsets add up, and clips are already cut by the ones around them, so the last entry of
  // each stack is enough. RunScope pushes the first entry, which stays until the scope ends.
  std::vector<Vector2> offsets;
  std::vector<Rect> clips;
  // One entry for each open scroll view, -1 where no node matched, so that each end call knows
  // there is something to pop.
  std::vector<int> scrollNodes;
};

struct GuiState {
  int64_t frame = -1;
  std::vector<GuiRecord> records;
  Color color{1, 1, 1, 1};
  Color content{1, 1, 1, 1};
  Color background{1, 1, 1, 1};
  GuiSkin skin = GuiSkin::Default();
  std::string tooltip;

  Scope* scope = nullptr;
  bool measuring = false;
  bool inWindow = false;
  int windowId = 0;
  Vector2 origin{0, 0};  // screen position of the current area's (0, 0)
  // Practically unbounded; it applies where no scope supplies a clip of its own.
  Rect clip{0, 0, 1e9f, 1e9f};

  // Drags last over several frames, while windows and views are declared anew in each, so they are
  // found again by window id and, for a scroll view, node index. That index holds only while the
  // calls before the view in its scope stay the same in number.
  bool windowDrag = false;
  int dragWindowId = 0;
  Vector2 dragLast;
  bool scrollDrag = false;
  int scrollWindowId = 0;
  int scrollNode = -1;
  Vector2 scrollLast;
};

// Gives the state without starting a new frame, so setting a colour or reading the skin does not
// clear the records.
GuiState& TheGui() {
  KEEL_ASSERT_MAIN_THREAD();
  return GameSlot<GuiState>();
}

// Starts a new frame's list at the first call of a frame.
GuiState& Begin() {
  GuiState& s = TheGui();
  const int64_t frame = Time::frameCount();
  if (s.frame != frame) {
    s.frame = frame;
    s.records.clear();
    s.tooltip.clear();
  }
  return s;
}

struct Pointer {
  Vector2 pos;
  bool down = false;
  bool held = false;
};

// Touch 0 comes before the mouse whenever there is a touch. Input heights are flipped to the GUI's
// downward y: on a screen 600 high, 100 becomes 500.
Pointer ReadPointer() {
  Pointer p;
  const float h = static_cast<float>(Screen::Height());
  if (Input::TouchCount() > 0) {
    const Touch t = Input::GetTouch(0);
    p.pos = {t.position.x, h - t.position.y};
    p.down = t.phase == TouchPhase::Began;
    p.held = t.phase != TouchPhase::Ended && t.phase != TouchPhase::Canceled;
  } else {
    const Vector2 m = Input::MousePosition();
    p.pos = {m.x, h - m.y};
    p.down = Input::GetMouseButtonDown(0);
    p.held = Input::GetMouseButton(0);
  }
  return p;
}

// Rectangles that do not meet give a size of zero, never a negative one: {0, 0, 10, 10} and {20,
// 0, 5, 5} give x0 = 20, x1 = 10 and so width 0.
Rect Intersect(Rect a, Rect b) {
  const float x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const float x1 = std::min(a.x + a.width, b.x + b.width);
  const float y1 = std::min(a.y + a.height, b.y + b.height);
  return {x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

// The right and bottom edges are excluded, so two adjoining rectangles never both hold a point and
// an empty one holds none.
bool Inside(Rect r, Vector2 p) {
  return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

Color Mul(Color a, Color b) {
  return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a};
}

Vector2 Offset(const GuiState& s) {
  Vector2 o = s.origin;
  if (s.scope && !s.scope->offsets.empty()) o = o + s.scope->offsets.back();
  return o;
}

Rect Clip(const GuiState& s) {
  if (s.scope && !s.scope->clips.empty()) return s.scope->clips.back();
  return s.clip;
}

Rect ToScreen(const GuiState& s, Rect local) {
  const Vector2 o = Offset(s);
  return {local.x + o.x, local.y + o.y, local.width, local.height};
}

// The reference returned is good only until the next record is added, as the vector may move.
// Callers use it at once to set `on` or to replace the clip.
GuiRecord& Record(GuiState& s, GuiElement element, Rect screen, const GuiContent& content,
                  const GuiStyle& style) {
  GuiRecord r;
  r.element = element;
  r.rect = screen;
  r.clip = Clip(s);
  r.text = content.text;
  r.tooltip = content.tooltip;
  r.contentColor = Mul(s.color, s.content);
  r.backgroundColor = Mul(s.color, s.background);
  r.fontSize = style.fontSize;
  r.alignment = style.alignment;
  r.windowId = s.inWindow ? s.windowId : 0;
  // Tested against the clipped rectangle, so a control scrolled out of view shows no tooltip.
  // Where controls overlap, the one recorded last wins.
  if (!content.tooltip.empty() && Inside(Intersect(screen, r.clip), ReadPointer().pos)) {
    s.tooltip = content.tooltip;
  }
  s.records.push_back(std::move(r));
  return s.records.back();
}

// True in the frame the pointer goes down, not when it is let go, and only on the part of the
// control that the clip leaves visible.
bool Pressed(const GuiState& s, Rect screen) {
  const Pointer p = ReadPointer();
  return p.down && Inside(Intersect(screen, Clip(s)), p.pos);
}

// ---- layout ---------------------------------------------------------------------------------

Scope& RequireScope(const char* call) {
  GuiState& s = TheGui();
  if (!s.scope) {
    throw InvalidOperationError(std::string("GuiLayout.") + call +
                                " must be called inside Gui::Window or Gui::Area");
  }
  return *s.scope;
}

// Options apply in order and later ones win: ExpandWidth after Width makes the node stretch again
// from that width, while Width after ExpandWidth stops the stretching.
void ApplyOptions(Node& n, GuiOptions options) {
  for (const GuiOption& o : options) {
    switch (o.kind) {
      case GuiOption::Kind::Width:
        n.w = o.value, n.fixedW = true, n.stretchW = false;
        break;
      case GuiOption::Kind::Height:
        n.h = o.value, n.fixedH = true, n.stretchH = false;
        break;
      case GuiOption::Kind::ExpandWidth:
        n.stretchW = o.value != 0;
        break;
      case GuiOption::Kind::ExpandHeight:
        n.stretchH = o.value != 0;
        break;
      case GuiOption::Kind::MinWidth:
        n.minW = o.value;
        break;
      case GuiOption::Kind::MinHeight:
        n.minH = o.value;
        break;
    }
  }
}

// The index returned is also the node's place in call order, which the drawing pass relies on. The
// parent is looked up after the push because the push may have moved it.
int AddNode(Scope& scope, Node n) {
  const int index = static_cast<int>(scope.nodes.size());
  scope.nodes.push_back(std::move(n));
  if (!scope.open.empty())
    scope.nodes[static_cast<size_t>(scope.open.back())].children.push_back(index);
  return index;
}

Node MeasureLeaf(const GuiContent& content, const GuiStyle& style, GuiOptions options) {
  Node n;
  // As the frame buffer will set it (engine/framebuffer/TextLayout.h); an empty text is one
  // line high.
  const Vector2 text = text::MeasureOf(text::LayOut(text::PlainText(content.text, style.fontSize),
                                                    0, 0, 1, 1, text::Fonts::Current()));
  n.w = text.x + style.padding.left + style.padding.right;
  n.h = text.y + style.padding.top + style.padding.bottom;
  n.stretchW = style.stretchWidth;
  n.stretchH = style.stretchHeight;
  // The style's fixed size replaces the text's size, and the call's options come after it, so an
  // option overrides the style.
  if (style.fixedWidth > 0) n.w = style.fixedWidth, n.fixedW = true, n.stretchW = false;
  if (style.fixedHeight > 0) n.h = style.fixedHeight, n.fixedH = true, n.stretchH = false;
  ApplyOptions(n, options);
  return n;
}

// Preferred sizes, children first.
void Measure(Scope& scope, int index) {
  Node& n = scope.nodes[static_cast<size_t>(index)];
  for (int c : n.children) Measure(scope, c);
  Node& node = scope.nodes[static_cast<size_t>(index)];  // children do not move the vector
  if (node.kind == Node::Kind::Leaf || node.kind == Node::Kind::Space) {
    node.w = std::max(node.w, node.minW);
    node.h = std::max(node.h, node.minH);
    return;
  }
  // Sizes add up along the group's axis and the largest counts across it: a horizontal group of 50
  // x 20 and 30 x 40 measures 84 x 40, with one spacing of 4 between them.
  const bool across = node.kind == Node::Kind::Horizontal;
  float along = 0, thick = 0;
  for (size_t i = 0; i < node.children.size(); ++i) {
    const Node& c = scope.nodes[static_cast<size_t>(node.children[i])];
    // A space carries the same number as width and height, but only the one along the axis may
    // count, or a wide gap would also make its row taller.
    const float cw = c.kind == Node::Kind::Space && !across ? 0 : c.w;
    const float ch = c.kind == Node::Kind::Space && across ? 0 : c.h;
    if (i > 0) along += kSpacing;
    if (across) {
      along += cw, thick = std::max(thick, ch);
    } else {
      along += ch, thick = std::max(thick, cw);
    }
  }
  const float w = across ? along : thick;
  const float h = across ? thick : along;
  if (node.kind == Node::Kind::Scroll) {
    node.contentH = h;
    if (!node.fixedW) node.w = w;
    if (!node.fixedH) node.h = 0;  // a scroll view takes what its group leaves
  } else {
    if (!node.fixedW) node.w = w;
    if (!node.fixedH) node.h = h;
  }
  // Applied last, so a minimum beats even a fixed size: width 50 with a minimum of 80 gives 80.
  node.w = std::max(node.w, node.minW);
  node.h = std::max(node.h, node.minH);
}

// Declared ahead because Place and PlaceChildren call each other down the tree.
void Place(Scope& scope, int index, Rect r, const GuiSkin& skin);

// Lays the children of a group along its axis inside `r`; stretching children share the room
// that the others leave.
void PlaceChildren(Scope& scope, const std::vector<int>& children, Rect r, bool across,
                   const GuiSkin& skin) {
  float used = 0;
  int stretchers = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    const Node& c = scope.nodes[static_cast<size_t>(children[i])];
    if (i > 0) used += kSpacing;
    used += across ? c.w : c.h;
    if (across ? c.stretchW : c.stretchH) ++stretchers;
  }
  // In a row 200 wide, children of 50 and 30 use 84 with the spacing, leaving 116; if only the
  // second stretches, it becomes 146 wide. When the children need more than there is, the share is
  // zero: they keep their sizes and run past the edge, where the clip cuts them.
  const float room = (across ? r.width : r.height) - used;
  const float share = stretchers > 0 && room > 0 ? room / static_cast<float>(stretchers) : 0;
  float at = across ? r.x : r.y;
  for (size_t i = 0; i < children.size(); ++i) {
    const int ci = children[i];
    const Node& c = scope.nodes[static_cast<size_t>(ci)];
    if (i > 0) at += kSpacing;
    Rect cr;
    if (across) {
      const float w = c.w + (c.stretchW ? share : 0);
      const float h = c.stretchH ? r.height : c.h;
      cr = {at, r.y, w, c.kind == Node::Kind::Space ? 0 : h};
      at += w;
    } else {
      const float h = c.h + (c.stretchH ? share : 0);
      const float w = c.stretchW ? r.width : c.w;
      cr = {r.x, at, c.kind == Node::Kind::Space ? 0 : w, h};
      at += h;
    }
    Place(scope, ci, cr, skin);
  }
}

void Place(Scope& scope, int index, Rect r, const GuiSkin& skin) {
  Node& n = scope.nodes[static_cast<size_t>(index)];
  n.rect = r;
  switch (n.kind) {
    case Node::Kind::Leaf:
    case Node::Kind::Space:
      return;
    case Node::Kind::Horizontal:
      PlaceChildren(scope, n.children, r, true, skin);
      return;
    case Node::Kind::Vertical:
      PlaceChildren(scope, n.children, r, false, skin);
      return;
    case Node::Kind::Scroll: {
      const float bar =
          skin.verticalScrollbar.fixedWidth > 0 ? skin.verticalScrollbar.fixedWidth : 15;
      // Decided here and not in Measure, because the view's height is known only once its group
      // has shared out the room.
      n.vbar = n.contentH > r.height;
      n.barW = n.vbar ? bar : 0;
      // The children are placed in the full content height, not the view's. That height is the sum
      // of their own, so no room is left over and children that stretch in height gain nothing
      // inside a scroll view.
      const Rect content{r.x, r.y, std::max(0.0f, r.width - n.barW), n.contentH};
      const std::vector<int> children = n.children;
      PlaceChildren(scope, children, content, false, skin);
      return;
    }
  }
}

Node* NextNode(Scope& scope, Node::Kind kind) {
  // The cursor moves only on a match. After a call of another kind it stays on the same node, so a
  // later call of the expected kind can still take it.
  if (scope.cursor < scope.nodes.size() && scope.nodes[scope.cursor].kind == kind) {
    return &scope.nodes[scope.cursor++];
  }
  // The drawing pass made other calls than the layout pass: nothing to place it by.
  return nullptr;
}

void BeginGroup(Node::Kind kind, GuiOptions options, const char* call) {
  Scope& scope = RequireScope(call);
  GuiState& s = TheGui();
  if (s.measuring) {
    Node n;
    n.kind = kind;
    // Groups take the full width of a column by default; the Width and ExpandWidth options can
    // turn that off.
    n.stretchW = true;
    ApplyOptions(n, options);
    scope.open.push_back(AddNode(scope, std::move(n)));
    return;
  }
  // The children's rectangles were settled by Place, so the drawing pass only has to step past the
  // group's own node.
  NextNode(scope, kind);
}

void EndGroup(const char* call) {
  Scope& scope = RequireScope(call);
  // The root at the bottom of the stack is never popped, so one end call too many leaves later
  // controls in the root column.
  if (TheGui().measuring && scope.open.size() > 1) scope.open.pop_back();
}

// The drawing pass of a layout control: its node's screen rectangle, or none on a mismatch.
bool LayoutRect(Scope& scope, Rect& out) {
  Node* n = NextNode(scope, Node::Kind::Leaf);
  if (!n) return false;
  out = ToScreen(TheGui(), n->rect);
  return true;
}

// Runs `body` twice (layout, then drawing) with `area` (screen) as the layout's root column.
void RunScope(GuiState& s, Rect area, GuiEdges padding, const std::function<void()>& body) {
  // Read before the scope is swapped, since Clip answers from the current scope. An area inside a
  // scroll view is thereby cut by that view.
  const Rect outerClip = Clip(s);
  Scope scope;
  Node root;
  root.kind = Node::Kind::Vertical;
  root.stretchW = true;
  scope.nodes.push_back(root);
  scope.open.push_back(0);

  // Puts the outer scope back even when the body throws; without it s.scope would point at a local
  // that is gone. It also lets an area inside a window hand back to the window's own layout.
  struct Restore {
    GuiState& s;
    Scope* scope;
    bool measuring;
    Vector2 origin;
    ~Restore() {
      s.scope = scope;
      s.measuring = measuring;
      s.origin = origin;
    }
  } restore{s, s.scope, s.measuring, s.origin};

  s.scope = &scope;
  s.origin = {area.x, area.y};
  s.measuring = true;
  body();

  Measure(scope, 0);
  // Starts at the padding, not at the area's position, because node rectangles are local and
  // ToScreen adds the origin later.
  const Rect inner{padding.left, padding.top,
                   std::max(0.0f, area.width - padding.left - padding.right),
                   std::max(0.0f, area.height - padding.top - padding.bottom)};
  Place(scope, 0, inner, s.skin);

  s.measuring = false;
  // Node 0 is the root, which no call of the body stands for, so drawing starts at the first node
  // the body made.
  scope.cursor = 1;
  scope.offsets.push_back({0, 0});
  scope.clips.push_back(Intersect(area, outerClip));
  // Whatever else the body does also happens twice in a frame. Buttons answer false in the first
  // run, so code behind a press runs only in this one.
  body();
}

}  // namespace

const char* GuiElementName(GuiElement element) {
  switch (element) {
    case GuiElement::Window:
      return "Window";
    case GuiElement::Box:
      return "Box";
    case GuiElement::Label:
      return "Label";
    case GuiElement::Button:
      return "Button";
    case GuiElement::Toggle:
      return "Toggle";
    case GuiElement::ScrollView:
      return "ScrollView";
    case GuiElement::Scrollbar:
      return "Scrollbar";
    case GuiElement::DragArea:
      return "DragArea";
  }
  // Reached only by a value outside the enum.
  return "Label";
}

bool GuiRecord::Visible() const {
  const Rect r = Intersect(rect, clip);
  return r.width > 0 && r.height > 0;
}

GuiSkin GuiSkin::Default() {
  GuiSkin k;
  k.box.padding = {4, 4, 4, 4};
  k.box.alignment = {0.5f, 0};
  k.label.padding = {2, 2, 2, 2};
  k.button.padding = {6, 6, 3, 3};
  k.button.alignment = {0.5f, 0.5f};
  k.toggle.padding = {18, 4, 3, 3};
  k.toggle.alignment = {0, 0.5f};
  k.window.padding = {8, 8, 20, 8};
  k.window.alignment = {0.5f, 0};
  // Measure gives a scroll view without a fixed height a height of zero, so without this it would
  // stay at its minimum height instead of filling its group.
  k.scrollView.stretchHeight = true;
  k.verticalScrollbar.fixedWidth = 15;
  k.verticalScrollbar.stretchWidth = false;
  k.horizontalScrollbar.fixedHeight = 15;
  k.verticalSlider.fixedWidth = 12;
  k.verticalSlider.stretchWidth = false;
  k.horizontalSlider.fixedHeight = 12;
  return k;
}

// The three colours stay as set, across frames too, until set again. They are multiplied into a
// record when it is made, so a change affects later controls only.
Color Gui::GetColor() {
  return TheGui().color;
}
void Gui::SetColor(Color c) {
  TheGui().color = c;
}
Color Gui::ContentColor() {
  return TheGui().content;
}
void Gui::SetContentColor(Color c) {
  TheGui().content = c;
}
Color Gui::BackgroundColor() {
  return TheGui().background;
}
void Gui::SetBackgroundColor(Color c) {
  TheGui().background = c;
}
GuiSkin& Gui::Skin() {
  return TheGui().skin;
}

void Gui::Label(Rect rect, const GuiContent& content) {
  Label(rect, content, TheGui().skin.label);
}

void Gui::Label(Rect rect, const GuiContent& content, const GuiStyle& style) {
  GuiState& s = Begin();
  // Controls with their own rectangle take no part in layout. Skipping the first run keeps them
  // from being recorded twice.
  if (s.measuring) return;
  Record(s, GuiElement::Label, ToScreen(s, rect), content, style);
}

void Gui::Box(Rect rect, const GuiContent& content) {
  GuiState& s = Begin();
  if (s.measuring) return;
  Record(s, GuiElement::Box, ToScreen(s, rect), content, s.skin.box);
}

bool Gui::Button(Rect rect, const GuiContent& content) {
  GuiState& s = Begin();
  if (s.measuring) return false;
  const Rect screen = ToScreen(s, rect);
  Record(s, GuiElement::Button, screen, content, s.skin.button);
  return Pressed(s, screen);
}

bool Gui::Toggle(Rect rect, bool value, const GuiContent& content) {
  GuiState& s = Begin();
  if (s.measuring) return value;
  const Rect screen = ToScreen(s, rect);
  // The value flips before the record is made, so the new state shows in the same frame.
  if (Pressed(s, screen)) value = !value;
  Record(s, GuiElement::Toggle, screen, content, s.skin.toggle).on = value;
  return value;
}

// Returns the rectangle after any drag. The caller has to keep it and pass it in the next frame,
// or the window falls back to its old place.
Rect Gui::Window(int id, Rect rect, const std::function<void(int)>& fn, const GuiContent& title) {
  GuiState& s = Begin();
  if (s.inWindow || s.scope) {
    throw InvalidOperationError("Gui::Window cannot be called inside a window or an area");
  }
  // Moves by the pointer's step since the last call: from (100, 50) to (110, 45) shifts the window
  // by 10 and -5. Letting go ends the drag without a last step.
  if (s.windowDrag && s.dragWindowId == id) {
    const Pointer p = ReadPointer();
    if (p.held) {
      rect.x += p.pos.x - s.dragLast.x;
      rect.y += p.pos.y - s.dragLast.y;
      s.dragLast = p.pos;
    } else {
      s.windowDrag = false;
    }
  }
  s.inWindow = true;
  s.windowId = id;
  // Clears the window state on every way out, so an exception from the body does not make the next
  // window look nested.
  struct Leave {
    GuiState& s;
    ~Leave() { s.inWindow = false, s.windowId = 0; }
  } leave{s};
  const Rect outer = s.clip;
  // The window's own record is clipped to its rectangle alone. The former clip returns before the
  // content runs, because RunScope intersects with it.
  s.clip = rect;
  Record(s, GuiElement::Window, rect, title, s.skin.window);
  s.clip = outer;
  if (fn) RunScope(s, rect, s.skin.window.padding, [&] { fn(id); });
  return rect;
}

void Gui::DragWindow(Rect area) {
  GuiState& s = Begin();
  if (!s.inWindow) throw InvalidOperationError("Gui::DragWindow must be called inside a window");
  if (s.measuring) return;
  // Uses the origin without scroll offsets, and below the scope's first clip, so a drag area
  // declared inside a scroll view neither moves nor is cut with the content.
  const Rect screen{area.x + s.origin.x, area.y + s.origin.y, area.width, area.height};
  GuiRecord& r = Record(s, GuiElement::DragArea, screen, GuiContent(), s.skin.label);
  r.clip = s.scope ? s.scope->clips.front() : s.clip;
  const Pointer p = ReadPointer();
  if (p.down && Inside(Intersect(screen, r.clip), p.pos)) {
    // Only notes the drag; the rectangle moves the next time Window is called with this id.
    s.windowDrag = true;
    s.dragWindowId = s.windowId;
    s.dragLast = p.pos;
  }
}

void Gui::Area(Rect rect, const std::function<void()>& fn) {
  GuiState& s = Begin();
  // A nested area runs only in the outer drawing pass, where it makes its own two passes. It adds
  // no node to the outer layout and so takes up no room there.
  if (s.measuring) return;
  if (fn) RunScope(s, ToScreen(s, rect), GuiEdges{}, fn);
}

// Knows only the controls recorded so far in this frame, so it should be asked after them. Going
// through Begin clears the text of an earlier frame.
std::string Gui::Tooltip() {
  return Begin().tooltip;
}

std::vector<GuiRecord> Gui::FrameRecords() {
  return FrameRecordsRef();
}

const std::vector<GuiRecord>& Gui::FrameRecordsRef() {
  static const std::vector<GuiRecord> none;
  GuiState& s = TheGui();
  // When no GUI call has been made in this frame the state still holds the older frame's list, so
  // an empty one is given instead.
  return s.frame == Time::frameCount() ? s.records : none;
}

// ---- GuiLayout ------------------------------------------------------------------------------

void GuiLayout::BeginHorizontal(GuiOptions options) {
  BeginGroup(Node::Kind::Horizontal, options, "BeginHorizontal");
}
void GuiLayout::EndHorizontal() {
  EndGroup("EndHorizontal");
}
void GuiLayout::BeginVertical(GuiOptions options) {
  BeginGroup(Node::Kind::Vertical, options, "BeginVertical");
}
void GuiLayout::EndVertical() {
  EndGroup("EndVertical");
}

void GuiLayout::Space(float pixels) {
  Scope& scope = RequireScope("Space");
  if (TheGui().measuring) {
    Node n;
    n.kind = Node::Kind::Space;
    // The group's direction is not looked at here; Measure and PlaceChildren drop the dimension
    // that lies across it.
    n.w = n.h = pixels;
    AddNode(scope, n);
    return;
  }
  NextNode(scope, Node::Kind::Space);
}

void GuiLayout::Label(const GuiContent& content, GuiOptions options) {
  Label(content, TheGui().skin.label, options);
}

void GuiLayout::Label(const GuiContent& content, const GuiStyle& style, GuiOptions options) {
  Scope& scope = RequireScope("Label");
  GuiState& s = Begin();
  // The layout controls share this shape: the first run adds a measured leaf, the second takes it
  // back and records it. On a mismatch nothing is recorded.
  if (s.measuring) {
    AddNode(scope, MeasureLeaf(content, style, options));
    return;
  }
  Rect r;
  if (LayoutRect(scope, r)) Record(s, GuiElement::Label, r, content, style);
}

void GuiLayout::Box(const GuiContent& content, GuiOptions options) {
  Scope& scope = RequireScope("Box");
  GuiState& s = Begin();
  if (s.measuring) {
    AddNode(scope, MeasureLeaf(content, s.skin.box, options));
    return;
  }
  Rect r;
  if (LayoutRect(scope, r)) Record(s, GuiElement::Box, r, content, s.skin.box);
}

bool GuiLayout::Button(const GuiContent& content, GuiOptions options) {
  Scope& scope = RequireScope("Button");
  GuiState& s = Begin();
  if (s.measuring) {
    AddNode(scope, MeasureLeaf(content, s.skin.button, options));
    return false;
  }
  Rect r;
  if (!LayoutRect(scope, r)) return false;
  Record(s, GuiElement::Button, r, content, s.skin.button);
  return Pressed(s, r);
}

bool GuiLayout::Toggle(bool value, const GuiContent& content, GuiOptions options) {
  Scope& scope = RequireScope("Toggle");
  GuiState& s = Begin();
  if (s.measuring) {
    AddNode(scope, MeasureLeaf(content, s.skin.toggle, options));
    return value;
  }
  Rect r;
  // Without a rectangle there is nothing to press, so the caller's value goes back unchanged.
  if (!LayoutRect(scope, r)) return value;
  if (Pressed(s, r)) value = !value;
  Record(s, GuiElement::Toggle, r, content, s.skin.toggle).on = value;
  return value;
}

// The position belongs to the caller, who passes back what the last call returned. The layout pass
// hands it through untouched, so a drag or wheel step counts once a frame.
Vector2 GuiLayout::BeginScrollView(Vector2 position, GuiOptions options) {
  Scope& scope = RequireScope("BeginScrollView");
  GuiState& s = Begin();
  if (s.measuring) {
    Node n;
    n.kind = Node::Kind::Scroll;
    n.stretchW = s.skin.scrollView.stretchWidth;
    n.stretchH = s.skin.scrollView.stretchHeight;
    ApplyOptions(n, options);
    scope.open.push_back(AddNode(scope, std::move(n)));
    return position;
  }
  // Taken before NextNode moves the cursor on; it identifies this view for a drag in later frames.
  const int index = static_cast<int>(scope.cursor);
  Node* n = NextNode(scope, Node::Kind::Scroll);
  if (!n) {
    // The stacks grow even without a node, repeating the current values, so that the matching end
    // call does not pop an outer view's entries.
    scope.scrollNodes.push_back(-1);
    scope.offsets.push_back(scope.offsets.back());
    scope.clips.push_back(scope.clips.back());
    return position;
  }
  const Rect view = ToScreen(s, n->rect);
  const Rect visible = Intersect(view, Clip(s));
  const Pointer p = ReadPointer();
  // The press only marks the starting point, and movement counts from the next frame. It also
  // starts when the press lands on a control inside the view.
  if (p.down && Inside(visible, p.pos)) {
    s.scrollDrag = true;
    s.scrollWindowId = s.windowId;
    s.scrollNode = index;
    s.scrollLast = p.pos;
  } else if (s.scrollDrag && s.scrollWindowId == s.windowId && s.scrollNode == index) {
    if (p.held) {
      // Content follows the pointer: moving up by 10 makes the difference -10 and raises the
      // position by 10.
      position.y -= p.pos.y - s.scrollLast.y;
      s.scrollLast = p.pos;
    } else {
      s.scrollDrag = false;
    }
  }
  // The wheel scrolls the view under the mouse, three lines of label text a notch.
  const float wheel = Input::MouseScrollDelta().y;
  if (wheel != 0) {
    const Vector2 m = Input::MousePosition();
    if (Inside(visible, {m.x, static_cast<float>(Screen::Height()) - m.y})) {
      position.y -= wheel * 3.0f * static_cast<float>(s.skin.label.fontSize);
    }
  }
  // Content 400 high in a view of 100 scrolls from 0 to 300, and content that fits stays at 0.
  // Clamping on each call also pulls the position back when the content has shrunk.
  const float maxY = std::max(0.0f, n->contentH - n->rect.height);
  position.y = std::clamp(position.y, 0.0f, maxY);
  position.x = 0;  // content is laid out to the view's width: nothing to scroll across

  Record(s, GuiElement::ScrollView, view, GuiContent(), s.skin.scrollView);
  if (n->vbar) {
    const float track = view.height;
    // The thumb is to the track as the view is to the content, but at least 20 high. With view 100
    // and content 400 it is 25; at position 150 of 300 its top sits at 75 * 150 / 300 = 37.5.
    const float thumb = std::max(20.0f, track * view.height / std::max(n->contentH, 1.0f));
    const float top = maxY > 0 ? (track - thumb) * position.y / maxY : 0;
    GuiRecord& bar = Record(s, GuiElement::Scrollbar,
                            {view.x + view.width - n->barW, view.y + top, n->barW, thumb},
                            GuiContent(), s.skin.verticalScrollbar);
    bar.clip = visible;
  }
  // Pushed after the view and its bar are recorded, so that the offset and the tighter clip apply
  // to the content only.
  scope.scrollNodes.push_back(index);
  scope.offsets.push_back(scope.offsets.back() + Vector2{-position.x, -position.y});
  scope.clips.push_back(visible);
  return position;
}

void GuiLayout::EndScrollView() {
  Scope& scope = RequireScope("EndScrollView");
  if (TheGui().measuring) {
    if (scope.open.size() > 1) scope.open.pop_back();
    return;
  }
  // An end call without an open view pops nothing, and the size checks keep the first offset and
  // clip, which the rest of the scope still draws with.
  if (!scope.scrollNodes.empty()) {
    scope.scrollNodes.pop_back();
    if (scope.offsets.size() > 1) scope.offsets.pop_back();
    if (scope.clips.size() > 1) scope.clips.pop_back();
  }
}

}  // namespace engine
