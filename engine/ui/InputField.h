// A text input field as far as the host uses it: its text (cut to characterLimit when that is
// above 0), the text graphic that shows it, and the events scripts listen to. Typing comes
// from SetText (a window or a test); EndEdit() ends an edit.
#pragma once

#include <memory>
#include <string>

#include "engine/ui/Selectable.h"
#include "engine/ui/UiEvent.h"

namespace engine {

class Text;

class InputField : public Selectable {
  KEEL_OBJECT(InputField, Selectable)

 public:
  std::string text;
  int characterLimit = 0;  // in characters (UTF-8 code points); 0: no limit
  std::shared_ptr<Text> textComponent;
  UiEvent<std::string> onValueChanged;
  UiEvent<std::string> onEndEdit;

  void SetText(std::string value);
  void EndEdit() { onEndEdit.Invoke(text); }
};

}  // namespace engine
