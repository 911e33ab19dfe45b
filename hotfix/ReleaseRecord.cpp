/*
 * Turns release records into JSON text and back, and supplies the digest and version helpers that
 * other code shares. Reading is strict: each member is checked as it is taken, and the first fault
 * raises ReleaseRecordError, so a caller gets a whole record or none. File entries are made by
 * hashing bytes, and bytes are later held against an entry in the same way. Versions are checked
 * for form before they are compared, since the comparison itself checks nothing.
 */
#include "hotfix/ReleaseRecord.h"

#include <openssl/evp.h>

#include <cctype>
#include <memory>
#include <nlohmann/json.hpp>

#include "hotfix/Excerpt.h"
#include "hotfix/PackageList.h"

namespace hotfix {
namespace {

using nlohmann::json;

// Upper-case digits are refused because FileMismatch compares digests as text and Sha256Hex writes
// lower case: "AB..." and "ab..." would name one digest but never match.
bool IsSha256Text(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    // The cast matters: the cctype functions are undefined for a negative char, which a byte above
    // 127 can be.
    if (!std::isxdigit(static_cast<unsigned char>(c)) ||
        std::isupper(static_cast<unsigned char>(c)))
      return false;
  }
  return true;
}

// The numbers of a version, each without its leading zeros.
std::vector<std::string_view> Numbers(std::string_view v) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t dot = v.find('.', start);
    // For the last number `dot` is npos, which as a length takes the rest of the text.
    std::string_view n = v.substr(start, dot == std::string_view::npos ? dot : dot - start);
    while (n.size() > 1 && n.front() == '0') n.remove_prefix(1);
    out.push_back(n);
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// A missing optional member reads as "", but one that is present with another type raises even
// when it is optional.
std::string Text(const json& j, const char* key, bool required) {
  const auto it = j.find(key);
  if (it == j.end()) {
    if (required)
      throw ReleaseRecordError(std::string("the release record has no \"") + key + "\"");
    return "";
  }
  if (!it->is_string()) {
    throw ReleaseRecordError(std::string("the release record's \"") + key + "\" is not a text");
  }
  return it->get<std::string>();
}

}  // namespace

// The result points into `files`, so it holds only while the record lives and that vector is
// unchanged. If a path is listed twice, the first entry wins.
const ReleaseFile* ReleaseRecord::Find(std::string_view path) const {
  for (const ReleaseFile& f : files) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

std::string BundleManifestPath(std::string_view platform) {
  return "AssetBundles/" + std::string(platform) + "/" + std::string(platform);
}

std::string ReleaseRecordToText(const ReleaseRecord& record) {
  json j = json::object();
  j["format"] = record.format;
  j["platform"] = record.platform;
  j["version"] = record.version;
  // Left out for an ordinary release; the reader turns the missing member back into "", so
  // IsRollback gives the same answer after a round trip.
  if (record.IsRollback()) j["rollbackOf"] = record.rollbackOf;
  j["files"] = json::array();
  for (const ReleaseFile& f : record.files) {
    j["files"].push_back({{"path", f.path}, {"sha256", f.sha256}, {"size", f.size}});
  }
  return j.dump(1) + "\n";
}

ReleaseRecord ReleaseRecordFromText(std::string_view text) {
  // With exceptions switched off, malformed text comes back as a discarded value, which the next
  // check turns into this module's own error.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    throw ReleaseRecordError("the release record is not a JSON object");
  }
  ReleaseRecord r;
  const auto format = j.find("format");
  if (format == j.end() || !format->is_number_integer()) {
    throw ReleaseRecordError("the release record has no format number");
  }
  r.format = format->get<int>();
  // Checked before the other members are read, so a record of another format is refused for its
  // format and not for a member it may lack.
  if (r.format != kReleaseFormat) {
    throw ReleaseRecordError("the release record has the format " + std::to_string(r.format) +
                             ", which this host does not know (it reads " +
                             std::to_string(kReleaseFormat) + ")");
  }
  r.platform = Text(j, "platform", true);
  r.version = Text(j, "version", true);
  r.rollbackOf = Text(j, "rollbackOf", false);
  if (!IsVersionText(r.version)) {
    throw ReleaseRecordError("the release record's version \"" + Excerpt(r.version, 24) +
                             "\" is not numbers separated by dots");
  }
  if (r.IsRollback() && !IsVersionText(r.rollbackOf)) {
    throw ReleaseRecordError("the release record's rollbackOf \"" + Excerpt(r.rollbackOf, 24) +
                             "\" is not numbers separated by dots");
  }
  const auto files = j.find("files");
  if (files == j.end() || !files->is_array()) {
    throw ReleaseRecordError("the release record has no list of files");
  }
  for (const json& f : *files) {
    if (!f.is_object()) throw ReleaseRecordError("a file of the release record is no object");
    ReleaseFile file;
    file.path = Text(f, "path", true);
    file.sha256 = Text(f, "sha256", true);
    const auto size = f.find("size");
    // The parser stores whole numbers without a sign as unsigned, so -1, 12.5 and "12" are all
    // refused here.
    if (size == f.end() || !size->is_number_unsigned()) {
      throw ReleaseRecordError("the release record gives " + Excerpt(file.path) + " no size");
    }
    file.size = size->get<uint64_t>();
    if (!IsSafeResourceName(file.path)) {
      throw ReleaseRecordError("the release record names the file \"" + Excerpt(file.path) +
                               "\", which is no path inside the content folder");
    }
    if (!IsSha256Text(file.sha256)) {
      throw ReleaseRecordError("the release record gives " + Excerpt(file.path) +
                               " a digest that is not 64 lower-case hex digits");
    }
    r.files.push_back(std::move(file));
  }
  return r;
}

ReleaseFile DescribeFile(std::string path, std::string_view bytes) {
  return {std::move(path), Sha256Hex(bytes), bytes.size()};
}

std::string FileMismatch(const ReleaseFile& expected, std::string_view bytes) {
  // The size is compared first, so a truncated file is reported by its length without being
  // hashed.
  if (bytes.size() != expected.size) {
    return expected.path + " has " + std::to_string(bytes.size()) +
           " bytes, the release record says " + std::to_string(expected.size);
  }
  const std::string digest = Sha256Hex(bytes);
  if (digest != expected.sha256) {
    return expected.path + " has the SHA-256 " + digest + ", the release record says " +
           expected.sha256;
  }
  return "";
}

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest returns 1 on success and sets `length` to the bytes written: 32 for SHA-256, hence
  // 64 hex digits.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw engine::InvalidOperationError("SHA-256 is not available");
  }
  static const char* kDigits = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xAF gives 10 and 15, written "af".
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

// `digitBefore` tells whether the current number has a digit yet. In "1..2" the first dot clears
// it and the second finds it false, so the text is refused; ".1" fails at its first character.
bool IsVersionText(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  bool digitBefore = false;
  for (char c : text) {
    if (c == '.') {
      if (!digitBefore) return false;
      digitBefore = false;
    } else if (c >= '0' && c <= '9') {
      digitBefore = true;
    } else {
      return false;
    }
  }
  // False after a trailing dot, so "1." is refused.
  return digitBefore;
}

// Numbers are compared as text and never converted, so their length cannot overflow an integer.
// "1.10" against "1.9": the first numbers are equal, then "10" is longer than "9", giving 1.
int CompareVersions(std::string_view a, std::string_view b) {
  const auto x = Numbers(a);
  const auto y = Numbers(b);
  for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    // The shorter version is padded with "0", so "1.4" against "1.4.0" compares "0" with "0" and
    // gives 0.
    const std::string_view p = i < x.size() ? x[i] : "0";
    const std::string_view q = i < y.size() ? y[i] : "0";
    // Without leading zeros, the longer number is the larger; of one length, the text order is.
    if (p.size() != q.size()) return p.size() < q.size() ? -1 : 1;
    if (const int c = p.compare(q); c != 0) return c < 0 ? -1 : 1;
  }
  return 0;
}

}  // namespace hotfix
