/*
 * Turns the install journal's entries into JSON text and back. Writing trusts its input, while
 * reading checks each name and path before returning anything, because the entries tell an install
 * which files to move or remove. The optional parts are written only when filled and keep their
 * defaults when absent, so both directions must agree on the keys. The kept plan is delegated to
 * the functions in LastGoodContent.
 */
#include "hotfix/JournalText.h"

#include <nlohmann/json.hpp>

#include "engine/core/Errors.h"
#include "hotfix/Excerpt.h"
#include "hotfix/PackageList.h"

namespace hotfix {
namespace {

// The folder that holds the staging folder, with its trailing '/'.
std::string ParentOf(const std::string& stagingRoot) {
  // "/p/staging/" gives "/p/". Trailing slashes go first, or the last slash found would be the
  // folder's own. A path without a slash gives "", which Inside refuses for every target.
  std::string folder = stagingRoot;
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  const size_t slash = folder.rfind('/');
  return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

// A plain prefix comparison, so folder must end in '/': without it "/p/staging2/x" would pass for
// "/p/staging". Parent segments are refused separately, since "/p/staging/../x" has the right
// prefix too.
bool Inside(const std::string& path, const std::string& folder) {
  return !folder.empty() && path.size() > folder.size() &&
         path.compare(0, folder.size(), folder) == 0 && !HasParentSegment(path);
}

}  // namespace

std::string JournalToText(const JournalEntries& entries) {
  nlohmann::json j;
  j["bundles"] = nlohmann::json::array();
  for (const auto& b : entries.bundles) {
    j["bundles"].push_back({{"name", b.name}, {"md5", b.md5}, {"size", b.size}});
  }
  j["files"] = nlohmann::json::array();
  for (const auto& f : entries.files) {
    j["files"].push_back({{"staged", f.staged}, {"target", f.target}});
  }
  if (!entries.removed.empty()) j["removed"] = entries.removed;
  if (!entries.version.empty()) j["version"] = entries.version;
  if (entries.kept) j["kept"] = KeptPlanToJson(*entries.kept);
  return j.dump(1);
}

JournalEntries JournalFromText(std::string_view text, const std::string& stagingRoot) {
  JournalEntries out;
  // Broken JSON, a missing key and a value of the wrong type all raise a json exception, turned
  // into IoError below. The IoErrors thrown in this block pass that handler unchanged, so callers
  // need to catch one type only.
  try {
    const nlohmann::json j = nlohmann::json::parse(text);
    for (const auto& b : j.at("bundles")) {
      UpdateJournal::Bundle x{b.at("name").get<std::string>(), b.at("md5").get<std::string>(),
                              b.at("size").get<std::string>()};
      if (!IsSafeResourceName(x.name)) throw engine::IoError("unsafe name " + Excerpt(x.name));
      out.bundles.push_back(std::move(x));
    }
    const std::string persistent = ParentOf(stagingRoot);
    for (const auto& f : j.at("files")) {
      UpdateJournal::File x{f.at("staged").get<std::string>(), f.at("target").get<std::string>()};
      if (!Inside(x.staged, stagingRoot))
        throw engine::IoError("foreign file " + Excerpt(x.staged));
      if (!Inside(x.target, persistent)) {
        throw engine::IoError("foreign target " + Excerpt(x.target));
      }
      out.files.push_back(std::move(x));
    }
    if (const auto removed = j.find("removed"); removed != j.end()) {
      for (const auto& r : *removed) {
        std::string name = r.get<std::string>();
        if (!IsSafeResourceName(name)) throw engine::IoError("unsafe name " + Excerpt(name));
        out.removed.push_back(std::move(name));
      }
    }
    if (const auto version = j.find("version"); version != j.end()) {
      out.version = version->get<std::string>();
    }
    if (const auto kept = j.find("kept"); kept != j.end()) out.kept = KeptPlanFromJson(*kept);
  } catch (const nlohmann::json::exception& e) {
    throw engine::IoError(e.what());
  }
  return out;
}

}  // namespace hotfix
