// Any bytes as a bundle opened from memory: the open refuses them or yields a bundle whose
// entry names all stay inside it; every asset of it then decodes or is refused, never crashes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/assets/AssetBundle.h"
#include "engine/assets/detail/Archive.h"
#include "engine/core/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    engine::Log::SetHandler(&engine::Log::Silent);
    return true;
  }();
  (void)quiet;
  auto bundle =
      engine::AssetBundle::LoadFromMemory(std::string(reinterpret_cast<const char*>(data), size));
  if (!bundle) return 0;
  for (const std::string& name : bundle->GetAllAssetNames()) {
    if (!engine::assets_detail::CheckEntryName(name).empty()) std::abort();
  }
  for (const auto& asset : bundle->LoadAllAssets()) {
    if (!asset || !asset->IsAlive()) std::abort();
  }
  bundle->Unload(true);
  return 0;
}
