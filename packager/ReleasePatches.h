// The delta patches of a release (`keel pack --previous OLD_OUT`): for every bundle that
// changed, a patch from each of its last few released versions to the new one, so that a
// player who holds one of them fetches kilobytes instead of the bundle.
//
//   OUT/history/<platform>/<name>.<md5>.ab   the last few released versions of each bundle
//   OUT/history/<platform>/History.json      {"bundles": {"<name>": ["<md5>", ...]}}, newest
//                                            first (not served: the packer's own memory)
//   <content folder>/PackagePatches.json     the patch list (hotfix/PatchList.h)
//   <content folder>/Patches/<platform>/<name>.<from>.<to>.patch
//
// The versions a bundle had come from OLD_OUT: its package list says which version was
// released last, its history which came before. Each release folder keeps its own copies
// (hard links where the file system allows), so an old release folder can be deleted, and
// OLD_OUT may be OUT itself: the build then keeps each bundle it replaces before writing the
// new one. A patch already made for the same two versions is taken over instead of being made
// again (they take seconds at zstd's strongest level); a patch that would not be smaller than
// the bundle is not offered. A version whose kept bytes no longer have its digest is dropped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "hotfix/PackageList.h"

namespace packager {

struct PackageEntry;

class ReleasePatches {
 public:
  static constexpr int kVersionsKept = 3;

  // Reads what OLD_OUT released. Raises std::runtime_error when it holds no release of this
  // sub-channel and platform.
  ReleasePatches(const std::string& previous, const std::string& output, const std::string& sub,
                 const std::string& platform);

  // For the build: called before the bundle file `bundle` ("ui/main.prefab.ab") of the
  // content folder is replaced; keeps the released version when OLD_OUT is OUT.
  void BeforeReplace(const std::string& bundle);

  struct Summary {
    size_t patches = 0;
    size_t made = 0;  // of them, made by this build (the rest were taken over)
    uint64_t bytes = 0;
  };
  // After the build: the history, the patches and the patch list for the new `entries`.
  Summary Write(const std::vector<PackageEntry>& entries, std::FILE* progress, bool forceProgress);

 private:
  std::string HistoryFile(const std::string& name, const std::string& md5) const;

  std::string previousContent_;
  std::string previousHistory_;
  std::string content_;
  std::string history_;
  std::string platform_;
  bool sameFolder_ = false;
  XmlDictionary released_;                                // OLD_OUT's package list
  std::map<std::string, std::vector<std::string>> kept_;  // OLD_OUT's history
};

// Removes the patch list and the patch files from a content folder (a release without
// --previous: a patch list left from another release would name another release's bundles).
void RemovePatches(const std::string& content);

}  // namespace packager
