// Immediate-mode GUI: controls that components call from OnGUI, each call drawing one control
// and answering the input of this frame (a button says whether it was clicked). Nothing is
// rasterised here: every call appends a GuiRecord to the frame's list, which the software
// frame buffer paints over the scene and tests read back.
//
//   void OnGUI() override {
//     engine::Gui::Label({0, 300, 200, 200}, "FPS: 60.00");
//     rect = engine::Gui::Window(7, rect, [this](int) {
//       engine::GuiLayout::BeginHorizontal();
//       if (engine::GuiLayout::Button("Clear")) Clear();
//       engine::GuiLayout::EndHorizontal();
//       engine::Gui::DragWindow({0, 0, 10000, 20});
//     }, "Console");
//   }
//
// GUI coordinates are pixels from the top-left corner of the screen, y down. Inside a window
// function, rectangles are relative to the window. Texts are UTF-8, measured in the default
// font as the frame buffer will draw them (engine/framebuffer/TextLayout.h).
//
// Automatic layout (GuiLayout) runs inside Gui::Window or Gui::Area. Their function is called
// twice in the frame, as immediate-mode GUIs do: a layout pass that only measures (buttons
// read false, toggles and scroll views return what they were given), then the pass that draws
// and reacts to input with the rectangles the first pass found. Code in a window function must
// therefore make the same calls in both passes, and act only on what the controls return.
//
// Input comes from engine::Input: the primary pointer (mouse button 0, or the first touch).
// A control is pressed when the pointer goes down on it in this frame. Dragging the window's
// drag area moves the window; dragging inside a scroll view, or turning the mouse wheel over
// it, scrolls it. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Math.h"

namespace engine {

struct GuiEdges {
  float left = 0, right = 0, top = 0, bottom = 0;
};

struct GuiStyle {
  int fontSize = 14;
  float fixedWidth = 0;   // 0: measured from the content
  float fixedHeight = 0;  // 0: measured from the content
  bool stretchWidth = true;
  bool stretchHeight = false;
  GuiEdges padding;
  // Where the text sits: 0 left / top, 0.5 centre, 1 right / bottom.
  Vector2 alignment{0, 0};
};

// The styles the controls use unless they are given one. Changes last for the rest of the game.
struct GuiSkin {
  GuiStyle box;
  GuiStyle label;
  GuiStyle button;
  GuiStyle toggle;
  GuiStyle window;
  GuiStyle scrollView;
  GuiStyle verticalScrollbar;
  GuiStyle horizontalScrollbar;
  GuiStyle verticalSlider;
  GuiStyle horizontalSlider;
  static GuiSkin Default();
};

struct GuiContent {
  std::string text;
  std::string tooltip;
  GuiContent() = default;
  GuiContent(const char* t) : text(t ? t : "") {}    // NOLINT: text converts implicitly
  GuiContent(std::string t) : text(std::move(t)) {}  // NOLINT
  GuiContent(std::string_view t) : text(t) {}        // NOLINT
  GuiContent(std::string t, std::string tip) : text(std::move(t)), tooltip(std::move(tip)) {}
};

enum class GuiElement : int { Window, Box, Label, Button, Toggle, ScrollView, Scrollbar, DragArea };

const char* GuiElementName(GuiElement element);

// One control as drawn, in screen GUI coordinates.
struct GuiRecord {
  GuiElement element = GuiElement::Label;
  Rect rect;
  // The visible part may not leave this rectangle (the window's, a scroll view's).
  Rect clip;
  std::string text;
  std::string tooltip;
  Color contentColor{1, 1, 1, 1};     // Gui colour x content colour, for text
  Color backgroundColor{1, 1, 1, 1};  // Gui colour x background colour, for frames
  int fontSize = 14;
  Vector2 alignment{0, 0};
  bool on = false;   // a toggle's state after the call
  int windowId = 0;  // the window it was drawn in; 0 outside windows
  // Whether any of it lies inside the clip rectangle.
  bool Visible() const;
};

class Gui {
 public:
  static Color GetColor();
  static void SetColor(Color c);
  static Color ContentColor();
  static void SetContentColor(Color c);
  static Color BackgroundColor();
  static void SetBackgroundColor(Color c);
  static GuiSkin& Skin();

  static void Label(Rect rect, const GuiContent& content);
  static void Label(Rect rect, const GuiContent& content, const GuiStyle& style);
  static void Box(Rect rect, const GuiContent& content);
  static bool Button(Rect rect, const GuiContent& content);
  static bool Toggle(Rect rect, bool value, const GuiContent& content);

  // Draws a window and runs `fn(id)` for its content; returns the rectangle, moved when its
  // drag area is being dragged. Windows do not nest (InvalidOperationError).
  static Rect Window(int id, Rect rect, const std::function<void(int)>& fn,
                     const GuiContent& title);
  // Inside a window function: the window-relative area that drags the window.
  static void DragWindow(Rect area);
  // Automatic layout in `rect` without a window frame.
  static void Area(Rect rect, const std::function<void()>& fn);

  // The tooltip of the control under the pointer in this frame's pass ("" when none).
  static std::string Tooltip();

  // What the GUI pass of the current frame drew, in order; empty before it has drawn.
  static std::vector<GuiRecord> FrameRecords();
  // Same, without a copy; valid until the next GUI call.
  static const std::vector<GuiRecord>& FrameRecordsRef();
};

struct GuiOption {
  enum class Kind { Width, Height, ExpandWidth, ExpandHeight, MinWidth, MinHeight };
  Kind kind;
  float value;
};
using GuiOptions = std::initializer_list<GuiOption>;

class GuiLayout {
 public:
  static GuiOption Width(float w) { return {GuiOption::Kind::Width, w}; }
  static GuiOption Height(float h) { return {GuiOption::Kind::Height, h}; }
  static GuiOption MinWidth(float w) { return {GuiOption::Kind::MinWidth, w}; }
  static GuiOption MinHeight(float h) { return {GuiOption::Kind::MinHeight, h}; }
  static GuiOption ExpandWidth(bool e) { return {GuiOption::Kind::ExpandWidth, e ? 1.0f : 0.0f}; }
  static GuiOption ExpandHeight(bool e) { return {GuiOption::Kind::ExpandHeight, e ? 1.0f : 0.0f}; }

  static void BeginHorizontal(GuiOptions options = {});
  static void EndHorizontal();
  static void BeginVertical(GuiOptions options = {});
  static void EndVertical();
  static void Space(float pixels);

  static void Label(const GuiContent& content, GuiOptions options = {});
  static void Label(const GuiContent& content, const GuiStyle& style, GuiOptions options = {});
  static void Box(const GuiContent& content, GuiOptions options = {});
  static bool Button(const GuiContent& content, GuiOptions options = {});
  static bool Toggle(bool value, const GuiContent& content, GuiOptions options = {});

  // A scroll view taking the height left in its group; the content is laid out in a column.
  static Vector2 BeginScrollView(Vector2 scrollPosition, GuiOptions options = {});
  static void EndScrollView();
};

}  // namespace engine
