// The stored preferences as a document, apart from the file that holds it: one JSON object,
// key -> value, with ints as JSON integers, floats as JSON numbers and strings as strings.
// Values of other kinds (a hand-edited file may hold any) are kept as they are and read as
// absent. Internal to Prefs and its fuzz target; everyone else uses engine::Prefs.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

class PrefsDocument {
 public:
  // Reads a whole file's text. nullopt (with the reason in `error`) when the text is not a
  // JSON object: torn, truncated, garbage, or another JSON value.
  static std::optional<PrefsDocument> Parse(std::string_view text, std::string* error);
  // The file text. Strings whose bytes are not UTF-8 are written with U+FFFD in place of the
  // bad bytes, so that saving never fails on them.
  std::string Serialize() const;

  // A JSON integer within the 32-bit range.
  std::optional<int> Int(std::string_view key) const;
  // Any JSON number, rounded to single precision.
  std::optional<float> Float(std::string_view key) const;
  std::optional<std::string> String(std::string_view key) const;

  void SetInt(std::string_view key, int value);
  // Stored as the shortest decimal text that reads back as the same float. NaN and the
  // infinities cannot be written in JSON: they are stored as null and read back as absent.
  void SetFloat(std::string_view key, float value);
  void SetString(std::string_view key, std::string_view value);

  bool Has(std::string_view key) const;
  void Erase(std::string_view key);
  void Clear();
  size_t Size() const { return doc_.size(); }

 private:
  const nlohmann::json* Find(std::string_view key) const;
  nlohmann::json doc_ = nlohmann::json::object();
};

}  // namespace engine
