#include "engine/ui/InputField.h"

#include "engine/ui/EventSystem.h"
#include "engine/ui/Text.h"

namespace engine {
namespace {

bool IsContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Cuts `s` after `limit` UTF-8 code points.
std::string Limit(std::string s, int limit) {
  if (limit <= 0) return s;
  int count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (!IsContinuation(s[i])) {
      if (count == limit) return s.substr(0, i);
      ++count;
    }
  }
  return s;
}

// Removes the last UTF-8 code point of `s`.
void EraseLast(std::string& s) {
  while (!s.empty() && IsContinuation(s.back())) s.pop_back();
  if (!s.empty()) s.pop_back();
}

}  // namespace

void InputField::SetText(std::string value) {
  value = Limit(std::move(value), characterLimit);
  if (Alive(textComponent)) textComponent->text = value;
  if (value == text) return;
  text = std::move(value);
  onValueChanged.Invoke(text);
}

bool InputField::IsFocused() const {
  return EventSystem::Selected().get() == this;
}

void InputField::OnTextInput(std::string_view typed) {
  if (!IsInteractable()) return;
  std::string edited = text;
  for (size_t i = 0; i < typed.size(); ++i) {
    const char c = typed[i];
    if (c == '\b') {
      EraseLast(edited);
    } else if (c == '\n' || c == '\r') {
      // Return: the edit so far is the field's text, then it ends. What follows in the same
      // frame was typed after the field let go.
      SetText(std::move(edited));
      if (IsFocused()) {
        EventSystem::SetSelected(nullptr);  // letting go ends the edit
      } else {
        EndEdit();
      }
      return;
    } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
      edited.push_back(c);
    }
  }
  SetText(std::move(edited));
}

}  // namespace engine
