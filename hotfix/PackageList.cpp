/*
 * Keeps list entries in insertion order and checks the names and sizes that lists supply. The
 * index maps each key to a position in `entries_`, so Set can replace a value without moving its
 * entry. Name checks answer with a bool and leave the reaction to the caller, while a bad size
 * raises.
 */
#include "hotfix/PackageList.h"

#include <charconv>
#include <cmath>

#include "engine/core/Text.h"
#include "hotfix/Excerpt.h"

bool XmlDictionary::ContainsKey(std::string_view key) const {
  return index_.find(std::string(key)) != index_.end();
}

// The pointer leads into `entries_`, so do not hold it across a Set or Clear.
const XmlClass* XmlDictionary::Find(std::string_view key) const {
  const auto it = index_.find(std::string(key));
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

bool XmlDictionary::Set(std::string key, XmlClass value) {
  const auto it = index_.find(key);
  if (it != index_.end()) {
    entries_[it->second].second = std::move(value);
    return false;
  }
  // The position is the size before the append, and the key is copied here before the next line
  // moves it.
  index_.emplace(key, entries_.size());
  entries_.emplace_back(std::move(key), std::move(value));
  return true;
}

void XmlDictionary::Clear() {
  entries_.clear();
  index_.clear();
}

bool IsSafeResourceName(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  if (name.find('\\') != std::string_view::npos) return false;
  if (name.find('\0') != std::string_view::npos) return false;
  // Only a whole ".." segment climbs out; "v1..2" is an ordinary file name.
  return !HasParentSegment(name);
}

bool HasParentSegment(std::string_view path) {
  // `<=` lets the empty segment after a trailing '/' end the loop normally.
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

uint64_t ParseBundleSize(std::string_view name, std::string_view text) {
  const std::string_view digits = engine::text::Trim(text);
  const char* b = digits.data();
  const char* e = b + digits.size();
  double v = 0;
  const auto [end, ec] = std::from_chars(b, e, v);
  // "12x" fails on `end`, "inf" on isfinite; "1e3" passes as 1000, and "12.5" is refused below by
  // floor.
  const bool number = b != e && ec == std::errc() && end == e && std::isfinite(v);
  if (!number || v < 0 || v != std::floor(v) || v > static_cast<double>(kMaxBundleBytes)) {
    throw PackageListError("the package list gives " + hotfix::Excerpt(name) + " the size \"" +
                           hotfix::Excerpt(text, 24) + "\", which is " +
                           (number ? "not a whole number of bytes up to 1 TiB" : "not a number"));
  }
  return static_cast<uint64_t>(v);
}
