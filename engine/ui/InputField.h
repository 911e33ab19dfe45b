// A text input field as far as the host uses it: its text (cut to characterLimit when that is
// above 0), the text graphic that shows it, and the events scripts listen to.
//
// Typing reaches the field while it is selected (a pointer went down on it, see
// engine/ui/EventSystem.h): each frame's typed text is appended, '\b' erases the last
// character, and Return ends the edit (onEndEdit, and the field lets go of the selection), as
// does selecting something else. A window, a test or SetText may also set the text directly;
// every change raises onValueChanged once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/scene/Members.h"
#include "engine/ui/Selectable.h"
#include "engine/ui/UiEvent.h"

namespace engine {

class Text;

class InputField : public Selectable, public TextInputHandler {
  KEEL_OBJECT(InputField, Selectable)

 public:
  std::string text;
  int characterLimit = 0;  // in characters (UTF-8 code points); 0: no limit
  std::shared_ptr<Text> textComponent;
  UiEvent<std::string> onValueChanged;
  UiEvent<std::string> onEndEdit;

  void SetText(std::string value);
  void EndEdit() { onEndEdit.Invoke(text); }
  // Whether the field is the selected control, taking typed text.
  bool IsFocused() const;

  void OnTextInput(std::string_view typed) override;
  void OnDeselect() override { EndEdit(); }
};

// What documents and scripts both set (engine/scene/Members.h). Documents write the text
// directly; scripts go through SetText, which applies the limit and raises the event.
inline constexpr auto kInputFieldMembers =
    Members(Member("characterLimit", &InputField::characterLimit));

}  // namespace engine
