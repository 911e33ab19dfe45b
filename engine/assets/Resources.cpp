/*
 * Turns a resource path into one shared object per package file, either at once or through a
 * polled request. Both routes check the path, pick a file with FindFile and look in the per-game
 * cache before reading; a miss is read, decoded and then cached. The asynchronous route moves only
 * the read to a worker, while the cache and decoding stay on the main thread inside IsDone.
 * Content documents reach the same cache through the installed resolver, which asks open bundles
 * before it tries the package.
 */
#include "engine/assets/Resources.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "engine/assets/AssetBundle.h"
#include "engine/assets/Texture2D.h"
#include "engine/assets/detail/Archive.h"
#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/io/AppPackage.h"
#include "engine/io/Application.h"
#include "engine/scene/Prefab.h"
#include "engine/scene/TypeRegistry.h"

namespace engine {
namespace {

constexpr const char* kRoot = "Resources/";

struct Loaded {
  // Package + "\n" + package-relative file -> object: packages may be switched (tests, tools),
  // and the same file name in another package is another resource.
  std::map<std::string, std::shared_ptr<Object>> byFile;
};

// PathOf splits the key at its first newline to recover the file, so a package path must not
// contain one.
std::string Key(const AppPackage& pkg, const std::string& file) {
  return pkg.Path() + "\n" + file;
}

// The slot belongs to the current game and is asserted to be used on the main thread, so worker
// code must not call this.
Loaded& Cache() {
  KEEL_ASSERT_MAIN_THREAD();
  return GameSlot<Loaded>();
}

// Turns an exception from Application::Package() into a logged error and null, so that loading
// reports failure by its return value.
std::shared_ptr<AppPackage> PackageOrLog(const std::string& path) {
  try {
    return Application::Package();
  } catch (const std::exception& e) {
    Log::Error("Resources.Load '" + path + "': " + e.what());
    return nullptr;
  }
}

// The package file a resource path names, or "" when none fits.
std::string FindFile(const AppPackage& pkg, const std::string& path, TypeId type) {
  const std::string want = kRoot + path;
  const std::string folder = want.substr(0, want.rfind('/') + 1);
  std::vector<std::string> files = pkg.List(folder);
  // The exact file name wins over a match without extension: "UI/Main.prefab" is found in pass 0,
  // "UI/Main" only in pass 1. The kind is tested in both passes, so a file with the right name but
  // an unsuitable kind is skipped and the search goes on.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& f : files) {
      if (f.find('/', folder.size()) != std::string::npos) continue;  // deeper folder
      const bool match = pass == 0 ? f == want : assets_detail::Stem(f) == want;
      if (match && assets_detail::KindFits(assets_detail::KindOf(f), type)) return f;
    }
  }
  return "";
}

std::shared_ptr<Object> Decode(const AppPackage& pkg, const std::string& file,
                               const std::string& bytes) {
  const std::string folder = file.substr(0, file.rfind('/') + 1);
  return assets_detail::DecodeMain(
      assets_detail::KindOf(file), assets_detail::Stem(assets_detail::BaseName(file)), bytes,
      [&pkg, folder](const std::string& entry) -> std::shared_ptr<Texture2D> {
        auto rel = AppPackage::NormalizePath(folder + entry);
        if (!rel || rel->rfind(kRoot, 0) != 0) return nullptr;
        auto it = Cache().byFile.find(Key(pkg, *rel));
        if (it != Cache().byFile.end() && Alive(it->second)) return As<Texture2D>(it->second);
        auto data = pkg.Read(*rel);
        if (!data) return nullptr;
        auto t = Texture2D::Decode(assets_detail::Stem(assets_detail::BaseName(*rel)), *data);
        if (t) Cache().byFile[Key(pkg, *rel)] = t;
        return t;
      });
}

// Checks a resource path; "" with a logged error when it is refused.
std::optional<std::string> CheckPath(const std::string& path) {
  auto rel = AppPackage::NormalizePath(kRoot + path);
  // The empty test has to come before front(), which is undefined on an empty string.
  if (!rel || path.empty() || path.front() == '/') {
    Log::Error("Resources.Load '" + path + "' is refused: not a path inside Resources/");
    return std::nullopt;
  }
  return rel->substr(std::string(kRoot).size());
}

}  // namespace

// Shared by the request and the worker job. Until done is set, the worker alone writes readOk,
// bytes and error; afterwards only the main thread touches them.
struct ResourceRequest::State {
  std::shared_ptr<AppPackage> package;
  std::string file;  // "" when nothing fits
  std::shared_ptr<Object> ready;
  std::atomic<bool> done{false};
  bool readOk = false;
  std::string bytes;
  std::string error;
};

std::shared_ptr<Object> Resources::Load(const std::string& path, TypeId type) {
  InstallAssetResolver();
  auto clean = CheckPath(path);
  if (!clean) return nullptr;
  auto pkg = PackageOrLog(path);
  if (!pkg) return nullptr;
  const std::string file = FindFile(*pkg, *clean, type);
  if (file.empty()) return nullptr;
  auto& cache = Cache().byFile;
  const std::string key = Key(*pkg, file);
  // A destroyed object may still sit in the cache; it counts as a miss and is overwritten after
  // the new decode.
  if (auto it = cache.find(key); it != cache.end() && Alive(it->second)) return it->second;
  std::string error;
  auto bytes = pkg->Read(file, &error);
  if (!bytes) {
    Log::Error("Resources.Load '" + path + "' cannot read " + file + ": " + error);
    return nullptr;
  }
  auto obj = Decode(*pkg, file, *bytes);
  // Decoding may itself have added textures to the map, so the key is looked up afresh here. The
  // reference to the map stays valid through such insertions.
  if (obj) cache[key] = obj;
  return obj;
}

std::shared_ptr<ResourceRequest> Resources::LoadAsync(const std::string& path, TypeId type) {
  InstallAssetResolver();
  auto state = std::make_shared<ResourceRequest::State>();
  auto clean = CheckPath(path);
  if (clean) state->package = PackageOrLog(path);
  if (state->package) state->file = FindFile(*state->package, *clean, type);
  if (!state->file.empty()) {
    auto& cache = Cache().byFile;
    if (auto it = cache.find(Key(*state->package, state->file));
        it != cache.end() && Alive(it->second)) {
      state->ready = it->second;
      state->file.clear();
    }
  }
  // An empty file covers a refused path, no package, no match and a cache hit. No worker starts in
  // these cases and the first poll completes with ready, which is null unless the cache had the
  // object.
  if (state->file.empty()) {
    state->done.store(true, std::memory_order_release);
  } else {
    // Capturing state by value keeps the package and buffers alive even if the caller drops the
    // request before the read ends.
    assets_detail::RunOnWorker([state] {
      auto data = state->package->Read(state->file, &state->error);
      if (data) {
        state->bytes = std::move(*data);
        state->readOk = true;
      }
      // Must stay the last write: the release store pairs with the acquire load in IsDone and
      // makes the bytes, flag and error visible there.
      state->done.store(true, std::memory_order_release);
    });
  }
  return std::make_shared<ResourceRequest>(state);
}

bool ResourceRequest::IsDone() const {
  if (finished_) return true;
  if (!state_->done.load(std::memory_order_acquire)) return false;
  // Set before the work below, so decoding and error logging happen at most once per request, even
  // when they yield null.
  finished_ = true;
  if (state_->ready || state_->file.empty()) {
    asset_ = state_->ready;
    return true;
  }
  auto& cache = Cache().byFile;
  const std::string key = Key(*state_->package, state_->file);
  if (auto it = cache.find(key); it != cache.end() && Alive(it->second)) {
    asset_ = it->second;  // a synchronous load got there first
  } else if (!state_->readOk) {
    Log::Error("Resources.LoadAsync cannot read " + state_->file + ": " + state_->error);
  } else if ((asset_ = Decode(*state_->package, state_->file, state_->bytes))) {
    cache[key] = asset_;
  }
  state_->bytes.clear();
  return true;
}

// Asking for the asset also polls, so it can trigger the decode; once the asset has been destroyed
// this returns null again.
std::shared_ptr<Object> ResourceRequest::asset() const {
  return IsDone() && Alive(asset_) ? asset_ : nullptr;
}

void Resources::UnloadAsset(const std::shared_ptr<Object>& asset) {
  // Prefabs are left both alive and cached.
  if (!asset || asset->IsA<Prefab>()) return;
  auto& cache = Cache().byFile;
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (it->second == asset) {
      cache.erase(it);
      break;
    }
  }
  asset->Destroy();
}

void Resources::UnloadUnusedAssets() {
  // A count of one means that only the cache holds the object. Entries are visited in key order,
  // so a texture still held by an atlas that sorts after it keeps its entry until a later call.
  std::erase_if(Cache().byFile,
                [](const auto& kv) { return kv.second.use_count() <= 1 || !kv.second->IsAlive(); });
}

std::string Resources::PathOf(const Object& asset) {
  for (auto& [key, obj] : Cache().byFile) {
    if (obj.get() == &asset) return key.substr(key.find('\n') + 1);
  }
  return "";
}

void InstallAssetResolver() {
  // The resolver keeps nothing of its own (it asks the current game's bundles and package), so
  // installing it again changes nothing.
  TypeRegistry::SetAssetResolver(
      [](const std::string& path, TypeId type) -> std::shared_ptr<Object> {
        for (auto& b : AssetBundle::GetAllLoadedAssetBundles()) {
          if (auto o = b->LoadAssetByPath(path, type)) return o;
        }
        // Package() is asked only once the application is configured; otherwise the reference
        // falls through to the warning.
        if (auto pkg = Application::IsConfigured() ? Application::Package() : nullptr) {
          if (auto rel = AppPackage::NormalizePath(path);
              rel && !FindFile(*pkg, *rel, type).empty()) {
            return Resources::Load(*rel, type);
          }
        }
        Log::Warning("asset reference '" + path +
                     "' cannot be resolved: no open bundle or built-in resource holds it");
        return nullptr;
      },
      [](const Object& asset) -> std::string {
        for (auto& b : AssetBundle::GetAllLoadedAssetBundles()) {
          if (std::string p = b->PathOfLoaded(asset); !p.empty()) return p;
        }
        std::string file = Resources::PathOf(asset);
        // Strips the folder so that the written path can be resolved again:
        // "Resources/UI/Star.png" becomes "UI/Star.png", to which FindFile adds the prefix.
        return file.empty() ? file : file.substr(std::string(kRoot).size());
      });
}

namespace assets_detail {
void EnsureResolver() {
  InstallAssetResolver();
}
}  // namespace assets_detail

}  // namespace engine
