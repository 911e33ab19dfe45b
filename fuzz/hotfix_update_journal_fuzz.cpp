// Any bytes as an install journal: refused with an engine::IoError, or entries that name only
// bundles below the store, staged files inside the staging folder and targets inside the
// persistent folder, and that read back the same when written again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/core/Errors.h"
#include "hotfix/JournalText.h"
#include "hotfix/PackageList.h"

namespace {

constexpr char kPersistent[] = "/data/p/";
constexpr char kStaging[] = "/data/p/HotFixStaging/";

bool Under(const std::string& path, std::string_view folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         !HasParentSegment(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  hotfix::JournalEntries entries;
  try {
    entries = hotfix::JournalFromText(text, kStaging);
  } catch (const engine::IoError& e) {
    if (std::string_view(e.what()).empty()) std::abort();
    return 0;
  }
  for (const auto& b : entries.bundles) {
    if (!IsSafeResourceName(b.name)) std::abort();
  }
  for (const auto& f : entries.files) {
    if (!Under(f.staged, kStaging) || !Under(f.target, kPersistent)) std::abort();
  }
  if (hotfix::JournalFromText(hotfix::JournalToText(entries), kStaging) != entries) std::abort();
  return 0;
}
