#include "engine/ui/InputField.h"

#include "engine/ui/Text.h"

namespace engine {
namespace {

// Cuts `s` after `limit` UTF-8 code points.
std::string Limit(std::string s, int limit) {
  if (limit <= 0) return s;
  int count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == limit) return s.substr(0, i);
      ++count;
    }
  }
  return s;
}

}  // namespace

void InputField::SetText(std::string value) {
  value = Limit(std::move(value), characterLimit);
  if (Alive(textComponent)) textComponent->text = value;
  if (value == text) return;
  text = std::move(value);
  onValueChanged.Invoke(text);
}

}  // namespace engine
