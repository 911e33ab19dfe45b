/*
 * Turns the bundles that earlier releases left on disk into delta patches for the new one. The
 * constructor reads the previous release's package list and history, BeforeReplace saves a
 * released bundle just before the build overwrites it, and Write then works on the finished
 * content folder. Write chooses the older digests of each bundle, brings their bytes into the new
 * history, makes or takes over the patches worth offering, and removes the files its new lists do
 * not name. It has to run after the build, because it reads the new bundles from disk as the patch
 * targets.
 */
#include "packager/ReleasePatches.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "engine/core/Text.h"
#include "engine/io/AtomicFile.h"
#include "hotfix/BundlePatch.h"
#include "hotfix/LoadXmlTools.h"
#include "hotfix/PatchList.h"
#include "packager/FileRead.h"
#include "packager/ProgressBar.h"
#include "packager/Release.h"
#include "util/Utils.h"

namespace packager {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kHistoryIndex = "History.json";

std::string PatchMd5(const std::string& bytes) {
  return Utils::GetMd5(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// The same bytes at `to`: a hard link where the file system allows, a copy otherwise.
bool LinkOrCopy(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // History names carry the digest, so a file already there is taken as that version and left
  // alone.
  if (fs::exists(to, ec)) return true;
  fs::create_directories(to.parent_path(), ec);
  // A link shares its bytes with the bundle file. They survive the bundle's replacement because
  // new files are renamed into place rather than written into the old one. Linking fails across
  // file systems, and then the copy takes over.
  fs::create_hard_link(from, to, ec);
  if (!ec) return true;
  ec.clear();
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  return !ec;
}

// A missing path gives false, as the error is dropped; Write then goes on to link or copy.
bool Same(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

void WriteOut(const fs::path& path, const std::string& bytes) {
  engine::io::WriteFileAtomically(path, bytes, {.makeFolders = true, .durable = false});
}

// An absent index means an empty history, but one that is there and unreadable stops the pack:
// going on in the same folder would write a new index without the older versions and delete their
// files.
std::map<std::string, std::vector<std::string>> ReadHistory(const fs::path& index) {
  std::map<std::string, std::vector<std::string>> kept;
  const std::optional<std::string> text = ReadFileIfAny(index);
  if (!text) return kept;
  // With exceptions off, broken JSON yields a discarded value, which is no object and so fails the
  // next check.
  const json doc = json::parse(*text, nullptr, false);
  if (!doc.is_object() || !doc.contains("bundles") || !doc["bundles"].is_object()) {
    throw std::runtime_error("the bundle history " + index.string() + " cannot be read");
  }
  for (const auto& [name, versions] : doc["bundles"].items()) {
    if (!versions.is_array()) continue;
    for (const json& v : versions) {
      if (v.is_string()) kept[name].push_back(v.get<std::string>());
    }
  }
  return kept;
}

// Regular files below `root`, relative, '/'-separated.
std::vector<std::string> FilesIn(const fs::path& root) {
  // The list is complete before it is returned, so callers can delete the files without disturbing
  // a running directory walk. A missing root gives an empty list.
  std::vector<std::string> files;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return files;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) files.push_back(fs::relative(it->path(), root).generic_string());
  }
  return files;
}

}  // namespace

ReleasePatches::ReleasePatches(const std::string& previous, const std::string& output,
                               const std::string& sub, const std::string& platform)
    : platform_(platform) {
  const fs::path old(previous);
  previousContent_ = (old / "server" / sub / sub).string();
  previousHistory_ = (old / "history" / platform).string();
  content_ = (fs::path(output) / "server" / sub / sub).string();
  history_ = (fs::path(output) / "history" / platform).string();
  std::error_code ec;
  // Canonical forms make `out` and `./out` compare equal, and the weak variant accepts an output
  // folder that does not exist yet.
  sameFolder_ = fs::weakly_canonical(old, ec) == fs::weakly_canonical(fs::path(output), ec);
  const std::optional<std::string> list =
      ReadFileIfAny(fs::path(previousContent_) / "PackageConfig.xml");
  if (!list) {
    throw std::runtime_error("the previous release " + previous + " has no package list at " +
                             previousContent_ + "/PackageConfig.xml");
  }
  try {
    released_ = LoadXmlTools::ReadXmlInfo(*list, previousContent_ + "/PackageConfig.xml");
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("the previous release's package list: ") + e.what());
  }
  kept_ = ReadHistory(fs::path(previousHistory_) / kHistoryIndex);
}

// For "ui/main.prefab" and "ab12" this is <history>/ui/main.prefab.ab12.ab. Callers pass the
// digest in lower case, so that file names agree with History.json.
std::string ReleasePatches::HistoryFile(const std::string& name, const std::string& md5) const {
  return history_ + "/" + name + "." + md5 + ".ab";
}

// With separate folders the old bundle stays where it is and Write fetches it from there. A failed
// copy is not reported here: Write finds the file missing and drops that version.
void ReleasePatches::BeforeReplace(const std::string& bundle) {
  if (!sameFolder_ || bundle.size() < 3) return;
  const std::string name = bundle.substr(0, bundle.size() - 3);
  const XmlClass* released = released_.Find(name);
  if (!released) return;
  LinkOrCopy(fs::path(content_) / "AssetBundles" / platform_ / bundle,
             HistoryFile(name, engine::text::ToLower(released->md5)));
}

ReleasePatches::Summary ReleasePatches::Write(const std::vector<PackageEntry>& entries,
                                              std::FILE* progress, bool forceProgress) {
  // The versions each bundle keeps: the one released last, then the ones before it.
  std::map<std::string, std::vector<std::string>> kept;
  for (const PackageEntry& e : entries) {
    std::vector<std::string> versions;
    // Keeps the order of the calls, newest first, and passes over repeats and the new version
    // itself. With B released, history [A, Z] and a rollback to A, the result is [B, Z]. The new
    // digest is compared as given, so entries must hold it in lower case.
    auto add = [&](const std::string& md5) {
      const std::string v = engine::text::ToLower(md5);
      if (v != e.md5 && std::find(versions.begin(), versions.end(), v) == versions.end() &&
          versions.size() < static_cast<size_t>(kVersionsKept)) {
        versions.push_back(v);
      }
    };
    if (const XmlClass* released = released_.Find(e.name)) add(released->md5);
    if (auto it = kept_.find(e.name); it != kept_.end()) {
      for (const std::string& v : it->second) add(v);
    }
    std::vector<std::string> present;
    for (const std::string& v : versions) {
      const fs::path target = HistoryFile(e.name, v);
      const XmlClass* released = released_.Find(e.name);
      // The old history is tried first, then the old release's own bundle. The second source is
      // barred when both folders are one, since that bundle file already holds the new bytes.
      const bool there =
          LinkOrCopy(previousHistory_ + "/" + e.name + "." + v + ".ab", target) ||
          (!sameFolder_ && released && engine::text::ToLower(released->md5) == v &&
           LinkOrCopy(fs::path(previousContent_) / "AssetBundles" / platform_ / (e.name + ".ab"),
                      target));
      if (there) present.push_back(v);
    }
    if (!present.empty()) kept[e.name] = std::move(present);
  }

  // The patches, taken over from the previous release where it made them already.
  hotfix::PatchList previousPatches;
  // Losing this list costs only time, so unlike the history it may be missing or malformed.
  if (auto text = ReadFileIfAny(fs::path(previousContent_) / hotfix::kPatchListName)) {
    try {
      previousPatches = hotfix::PatchListFromText(*text);
    } catch (const hotfix::PatchListError&) {
      // Made again below.
    }
  }
  Summary summary;
  hotfix::PatchList list;
  ProgressBar bar(progress, forceProgress);
  bar.Start(static_cast<int>(kept.size()));
  int done = 0;
  for (const PackageEntry& e : entries) {
    auto it = kept.find(e.name);
    if (it == kept.end()) continue;
    bar.Update(done++, e.name + " (patches)");
    const std::string bundle =
        ReadWholeFile(fs::path(content_) / "AssetBundles" / platform_ / (e.name + ".ab"));
    std::vector<std::string> usable;
    for (const std::string& from : it->second) {
      hotfix::PatchEntry p{e.name, from, e.md5, e.size, "", 0};
      // The path depends on the name and the two version digests, so it is the same before and
      // after p.patch is filled in.
      const fs::path file = fs::path(content_) / hotfix::PatchFilePath(platform_, p);
      bool ready = false;
      // An earlier patch is reused only if its bytes still match the recorded digest and size;
      // otherwise it is made again from the kept version.
      if (const hotfix::PatchEntry* made = previousPatches.Find(e.name, from, e.md5)) {
        const fs::path earlier =
            fs::path(previousContent_) / hotfix::PatchFilePath(platform_, *made);
        const std::optional<std::string> bytes = ReadFileIfAny(earlier);
        if (bytes && PatchMd5(*bytes) == made->patch && made->patchSize == bytes->size() &&
            (Same(earlier, file) || LinkOrCopy(earlier, file))) {
          p = *made;
          ready = true;
        }
      }
      if (!ready) {
        const std::optional<std::string> source = ReadFileIfAny(HistoryFile(e.name, from));
        if (!source || PatchMd5(*source) != from) continue;  // no longer the version it names
        // Noted before the size test: a version whose patch is too big now stays in the history
        // and can serve the next release.
        usable.push_back(from);
        const std::string patch = hotfix::MakePatch(*source, bundle);
        if (patch.size() >= bundle.size()) continue;  // no shortcut
        p.patch = PatchMd5(patch);
        p.patchSize = patch.size();
        WriteOut(file, patch);
        ++summary.made;
      } else {
        usable.push_back(from);
      }
      list.patches.push_back(p);
      ++summary.patches;
      summary.bytes += p.patchSize;
    }
    // Versions that failed the digest check are absent here, so the cleanup below deletes their
    // files too.
    it->second = std::move(usable);
  }
  bar.Finish();

  // The history and the patch files are exactly what the lists name.
  json bundles = json::object();
  // The index lies in the folder being cleaned and must be spared as well. Bundles that are no
  // longer in the entries have no place in `kept`, so their old versions go.
  std::set<std::string> keptFiles = {kHistoryIndex};
  for (const auto& [name, versions] : kept) {
    if (versions.empty()) continue;
    bundles[name] = versions;
    for (const std::string& v : versions) keptFiles.insert(name + "." + v + ".ab");
  }
  // Written before the deletions, so a stop in between leaves spare files rather than an index
  // naming deleted ones.
  WriteOut(fs::path(history_) / kHistoryIndex, json{{"bundles", bundles}}.dump(1) + "\n");
  std::error_code ec;
  for (const std::string& rel : FilesIn(history_)) {
    if (!keptFiles.count(rel)) fs::remove(fs::path(history_) / rel, ec);
  }
  std::set<std::string> patchFiles;
  for (const hotfix::PatchEntry& p : list.patches) {
    patchFiles.insert(hotfix::PatchFilePath(platform_, p));
  }
  for (const std::string& rel : FilesIn(fs::path(content_) / "Patches")) {
    // FilesIn gives paths below Patches, so the prefix is put back to match those of
    // PatchFilePath.
    if (!patchFiles.count("Patches/" + rel)) fs::remove(fs::path(content_) / "Patches" / rel, ec);
  }
  // Written even with no patches, so that an empty list replaces the previous release's.
  WriteOut(fs::path(content_) / hotfix::kPatchListName, hotfix::PatchListToText(list));
  return summary;
}

// Files already absent are no error. The history lies outside the content folder and is kept.
void RemovePatches(const std::string& content) {
  std::error_code ec;
  fs::remove(fs::path(content) / hotfix::kPatchListName, ec);
  fs::remove_all(fs::path(content) / "Patches", ec);
}

}  // namespace packager
