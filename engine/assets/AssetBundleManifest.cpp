/*
 * Turns manifest JSON into a map from bundle name to direct dependencies, writes that map back in
 * the same shape, and answers dependency queries from it. Reading is all or nothing: one bad entry
 * refuses the whole text. Queries don't require a name to be in the map; an unlisted bundle counts
 * as having no dependencies.
 */
#include "engine/assets/AssetBundleManifest.h"

#include <nlohmann/json.hpp>
#include <set>

#include "engine/core/Log.h"

namespace engine {

std::shared_ptr<AssetBundleManifest> AssetBundleManifest::FromText(const std::string& name,
                                                                   const std::string& text) {
  auto fail = [&](const std::string& why) {
    Log::Error("AssetBundleManifest '" + name + "' cannot be read: " + why);
    return std::shared_ptr<AssetBundleManifest>();
  };
  // With exceptions turned off, malformed text comes back as a discarded value, which the next
  // check turns into a logged failure.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("not a JSON object");
  auto bundles = doc.find("bundles");
  if (bundles == doc.end() || !bundles->is_object()) return fail("no \"bundles\" object");
  auto m = std::make_shared<AssetBundleManifest>();
  for (auto& [bundle, deps] : bundles->items()) {
    if (bundle.empty()) return fail("a bundle has an empty name");
    if (!deps.is_array()) return fail("dependencies of '" + bundle + "' must be a list");
    std::vector<std::string> list;
    for (auto& d : deps) {
      if (!d.is_string() || d.get<std::string>().empty()) {
        return fail("dependencies of '" + bundle + "' must be bundle names");
      }
      list.push_back(d.get<std::string>());
    }
    m->bundles_[bundle] = std::move(list);
  }
  return m;
}

std::string AssetBundleManifest::ToText() const {
  nlohmann::json bundles = nlohmann::json::object();
  for (auto& [b, deps] : bundles_) bundles[b] = deps;
  return nlohmann::json{{"bundles", bundles}}.dump(2);
}

void AssetBundleManifest::SetBundle(const std::string& bundle, std::vector<std::string> deps) {
  bundles_[bundle] = std::move(deps);
}

std::vector<std::string> AssetBundleManifest::GetAllAssetBundles() const {
  std::vector<std::string> out;
  for (auto& [b, deps] : bundles_) out.push_back(b);
  return out;
}

std::vector<std::string> AssetBundleManifest::GetDirectDependencies(
    const std::string& bundle) const {
  auto it = bundles_.find(bundle);
  return it == bundles_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::string> AssetBundleManifest::GetAllDependencies(const std::string& bundle) const {
  std::vector<std::string> out;
  // Seeding the set with the requested bundle keeps a cycle that leads back to it from listing it.
  std::set<std::string> visited{bundle};
  // Depth first with an explicit stack, so that a long chain cannot exhaust the call stack.
  struct Frame {
    const std::vector<std::string>* deps;
    size_t next;
    std::string name;
  };
  std::vector<Frame> stack;
  auto push = [&](const std::string& name) {
    // Frames point at the lists inside bundles_, which this const method doesn't change. kNone is
    // static so that its address outlives the lambda call.
    auto it = bundles_.find(name);
    static const std::vector<std::string> kNone;
    stack.push_back({it == bundles_.end() ? &kNone : &it->second, 0, name});
  };
  push(bundle);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.deps->size()) {
      // The index moves on before push, because growing the stack may relocate the frames and
      // leave f dangling.
      const std::string dep = (*f.deps)[f.next++];
      // With a: [b, c] and b: [c], asking for a pushes b, then c under b. The result is c, b, and
      // a's own c is skipped as visited.
      if (visited.insert(dep).second) push(dep);
      continue;
    }
    // A frame gets here once its dependencies are done, which puts them ahead of it. The bottom
    // frame is the requested bundle and is left out.
    if (stack.size() > 1) out.push_back(f.name);
    stack.pop_back();
  }
  return out;
}

}  // namespace engine
