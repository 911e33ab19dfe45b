// The release record: the one document that vouches for everything an update reads before its
// first bundle. `keel pack` writes it beside the package list, the host reads it; this header
// is the one place its format lives.
//
//   <content folder>/Release.json       the record (UTF-8 JSON)
//   <content folder>/Release.json.sig   with a signing key: the 64 raw bytes of an Ed25519
//                                       signature over the record's exact bytes
//
//   {"format": 1,
//    "platform": "Android",
//    "version": "10003",                      the content version, = the list's ResVersion
//    "rollbackOf": "10004",                   only in a rollback: the newest version it withdraws
//    "files": [{"path": "PackageConfig.xml", "sha256": "<64 hex>", "size": 1234},
//              {"path": "AssetBundles/LuaManifest.txt", "sha256": "...", "size": 56},
//              {"path": "AssetBundles/Android/Android", "sha256": "...", "size": 789}]}
//
// Why one record and not a signature per file: the package list, the module list and the
// bundle manifest are only right together (a fresh list with a lagging module list starts
// scripts that miss their modules), so one signature must cover the three at once; and the
// version that orders releases must be inside what is signed, or a replay of an old release
// would carry whatever version it likes. The package list keeps its own format and stays
// readable; the record names it by digest. The list names every bundle by its MD5 (the list's
// own format), so the signed record vouches for every bundle that matches the list. The three
// files are named by SHA-256, which, unlike MD5, nobody can collide.
//
// Extending it: members a reader does not know are ignored, so a newer packer may add a part
// (a list of patches, say) that older hosts simply do not use. "format" changes only for a
// change an older host must not misread; a host refuses a format it does not know.
//
// Versions are numbers separated by dots ("10003", "1.4.12"), at most 64 characters, compared
// number by number; a missing number counts as 0 ("1.4" == "1.4.0").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Errors.h"

namespace hotfix {

inline constexpr std::string_view kReleaseRecordName = "Release.json";
inline constexpr int kReleaseFormat = 1;

// A record that cannot be read: not JSON, a member missing or of the wrong kind, an unknown
// format, a version that is no version, a digest that is no SHA-256.
class ReleaseRecordError : public engine::Exception {
 public:
  using engine::Exception::Exception;
};

struct ReleaseFile {
  std::string path;    // relative to the content folder, '/'-separated
  std::string sha256;  // lower-case hex
  uint64_t size = 0;

  bool operator==(const ReleaseFile&) const = default;
};

struct ReleaseRecord {
  int format = kReleaseFormat;
  std::string platform;
  std::string version;
  std::string rollbackOf;  // "" unless the release is a rollback
  std::vector<ReleaseFile> files;

  bool IsRollback() const { return !rollbackOf.empty(); }
  // The entry for `path`, or null.
  const ReleaseFile* Find(std::string_view path) const;

  bool operator==(const ReleaseRecord&) const = default;
};

// The paths the record gives the three lists, relative to the content folder.
inline constexpr std::string_view kPackageListPath = "PackageConfig.xml";
inline constexpr std::string_view kModuleListPath = "AssetBundles/LuaManifest.txt";
std::string BundleManifestPath(std::string_view platform);  // "AssetBundles/<p>/<p>"

std::string ReleaseRecordToText(const ReleaseRecord& record);
// Raises ReleaseRecordError with the reason.
ReleaseRecord ReleaseRecordFromText(std::string_view text);

// The entry of a file with these bytes.
ReleaseFile DescribeFile(std::string path, std::string_view bytes);
// Why `bytes` are not the file `expected` describes ("" when they are).
std::string FileMismatch(const ReleaseFile& expected, std::string_view bytes);

std::string Sha256Hex(std::string_view bytes);

// Whether `text` is a version: numbers separated by single dots, nothing else.
bool IsVersionText(std::string_view text);
// <0, 0 or >0 as a is older than, the same as or newer than b; both must be versions.
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace hotfix
