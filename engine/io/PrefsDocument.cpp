/*
 * Turns preference text into a JSON object and back, with typed reads that answer nullopt on a
 * wrong kind. Parse() admits only an object and Clear() puts an empty one back, so the lookups and
 * setters can rely on `doc_` being an object. Reads go through Find() and leave the stored value
 * as it is, whatever its kind.
 */
#include "engine/io/PrefsDocument.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace engine {

using nlohmann::json;

std::optional<PrefsDocument> PrefsDocument::Parse(std::string_view text, std::string* error) {
  json doc;
  try {
    doc = json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
  if (!doc.is_object()) {
    if (error)
      *error = std::string("the top level is a JSON ") + doc.type_name() + ", not an object";
    return std::nullopt;
  }
  PrefsDocument out;
  out.doc_ = std::move(doc);
  return out;
}

std::string PrefsDocument::Serialize() const {
  return doc_.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// The pointer leads into `doc_`, so use it before the document changes. Null means no such key; a
// stored JSON null gives a non-null pointer.
const json* PrefsDocument::Find(std::string_view key) const {
  auto it = doc_.find(key);
  return it == doc_.end() ? nullptr : &*it;
}

std::optional<int> PrefsDocument::Int(std::string_view key) const {
  const json* v = Find(key);
  if (!v) return std::nullopt;
  // Tested first because is_number_integer() is true for unsigned values too, and
  // 18446744073709551615 read as int64_t would come out as -1. Here 3000000000 exceeds 2147483647
  // and reads as absent.
  if (v->is_number_unsigned()) {
    const auto u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
    return static_cast<int>(u);
  }
  if (v->is_number_integer()) {
    const auto i = v->get<int64_t>();
    if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max())
      return std::nullopt;
    return static_cast<int>(i);
  }
  return std::nullopt;
}

// Integers count as numbers here, so a stored 3 reads as 3.0f.
std::optional<float> PrefsDocument::Float(std::string_view key) const {
  const json* v = Find(key);
  if (!v || !v->is_number()) return std::nullopt;
  return static_cast<float>(v->get<double>());
}

std::optional<std::string> PrefsDocument::String(std::string_view key) const {
  const json* v = Find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

void PrefsDocument::SetInt(std::string_view key, int value) {
  doc_[std::string(key)] = value;
}

void PrefsDocument::SetFloat(std::string_view key, float value) {
  if (!std::isfinite(value)) {
    // The key stays, so Has() is true while Float() finds no number.
    doc_[std::string(key)] = nullptr;
    return;
  }
  // 0.1f as a double prints as 0.10000000149011612; its shortest float text "0.1" reads back
  // as the same float and keeps the file readable.
  const std::string text = fmt::format("{}", value);
  // Stored as a double even when the text has no fraction: 2.0f is written to the file as 2.0, and
  // Int() does not see it.
  doc_[std::string(key)] = std::strtod(text.c_str(), nullptr);
}

void PrefsDocument::SetString(std::string_view key, std::string_view value) {
  doc_[std::string(key)] = std::string(value);
}

bool PrefsDocument::Has(std::string_view key) const {
  return Find(key) != nullptr;
}

void PrefsDocument::Erase(std::string_view key) {
  auto it = doc_.find(key);
  if (it != doc_.end()) doc_.erase(it);
}

void PrefsDocument::Clear() {
  doc_ = json::object();
}

}  // namespace engine
