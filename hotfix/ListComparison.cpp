/*
 * Walks the server's list in order and sorts each entry into unchanged, already in the store or to
 * be fetched, summing the sizes of the last kind only.
 */
#include "hotfix/ListComparison.h"

#include "hotfix/BundleDownload.h"

namespace hotfix {

ListChanges CompareLists(const XmlDictionary& local, const XmlDictionary& server, bool downloadAll,
                         const std::string& storeRoot) {
  ListChanges changes;
  for (const auto& [name, entry] : server) {
    const XmlClass* old = local.Find(name);
    if (!downloadAll && old && old->md5 == entry.md5) continue;
    const uint64_t size = ParseBundleSize(name, entry.size);
    // Reached only when the digests did not settle it, so unchanged entries cost no look at the
    // store.
    if (!downloadAll && !storeRoot.empty() &&
        BundleDownload::Matches(storeRoot + name + ".ab", {name, entry.md5, size, {}}, nullptr)) {
      changes.inStore.push_back({name, "ResourceMD5", entry.md5 + "," + entry.size});
      continue;
    }
    changes.names.push_back(name);
    changes.bytes += static_cast<double>(size);
  }
  return changes;
}

}  // namespace hotfix
