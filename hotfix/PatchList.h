// The patch list: the delta patches (BundlePatch.h) the content server offers, in a file of
// its own beside the package list. `keel pack --previous` writes it; the update reads it with
// the other lists and fetches a patch instead of a bundle where one fits what is installed.
//
//   <content folder>/PackagePatches.json
//     {"format": 1,
//      "patches": [{"name": "lua/game/main.lua.bytes",        the bundle (package list name)
//                   "from": "<md5>",                          the version it applies to
//                   "to": "<md5>", "size": 1048576,           what it makes: the list's entry
//                   "patch": "<md5>", "patchSize": 5120}]}    the patch file's own digest, size
//   <content folder>/Patches/<platform>/<name>.<from>.<to>.patch   each patch's bytes
//
// A patch is only ever a shortcut: what it makes is checked against the package list's entry
// like a download, so a wrong, stale or hostile patch list costs a fetch of the whole bundle,
// never a wrong file. A server without the file (a plain server, an older packer) simply has
// no patches. The release record (ReleaseRecord.h) names the list by its SHA-256 like the other
// lists, so a signed release vouches for its patches too; a host takes no patch list that a
// release record it has does not describe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Errors.h"

namespace hotfix {

inline constexpr std::string_view kPatchListName = "PackagePatches.json";
inline constexpr int kPatchListFormat = 1;

class PatchListError : public engine::Exception {
 public:
  using engine::Exception::Exception;
};

struct PatchEntry {
  std::string name;
  std::string from;  // lower-case hex MD5s
  std::string to;
  uint64_t size = 0;
  std::string patch;
  uint64_t patchSize = 0;

  bool operator==(const PatchEntry&) const = default;
};

struct PatchList {
  std::vector<PatchEntry> patches;

  // The patch from `from` to `to` of bundle `name` (digests in either case), or null.
  const PatchEntry* Find(std::string_view name, std::string_view from, std::string_view to) const;
  bool operator==(const PatchList&) const = default;
};

std::string PatchListToText(const PatchList& list);
// Raises PatchListError with the reason for a text that is no patch list of a known format,
// or that names an unsafe bundle name, a digest that is no MD5 or a size that is no size.
PatchList PatchListFromText(std::string_view text);

// "Patches/<platform>/<name>.<from>.<to>.patch", relative to the content folder.
std::string PatchFilePath(std::string_view platform, const PatchEntry& entry);

}  // namespace hotfix
