/*
 * Loads bundles, single assets out of bundles and built-in resources, and registers what it gets
 * with the ResourceManager, which supplies the record. A load that finds nothing gives
 * NullLoadedResource::instance(); taking an asset from a record that holds no bundle gives a null
 * pointer instead. The asynchronous forms are frame coroutines that do the same work and pass the
 * record to onFinish. The loaders hold no state of their own, so caching and reference counts are
 * the manager's business.
 */
#include "resources/ResourceLoader.h"

#include <fstream>
#include <sstream>

#include "engine/assets/AssetBundle.h"
#include "engine/assets/Resources.h"
#include "engine/core/Log.h"
#include "engine/io/WebRequest.h"
#include "resources/ResourceManager.h"
#include "resources/ResourcesSettings.h"

namespace ResourceManagement {
namespace {

// The single way from a loaded object to a record. The callers have dealt with a null object
// before this, so failed loads are not registered.
RecordPtr Record(std::string name, engine::TypeId type, std::shared_ptr<engine::Object> asset,
                 bool isCached4ever) {
  return ResourceManager::instance().GetLoadedResource(std::move(name), type, std::move(asset),
                                                       isCached4ever);
}

// The bundle a record holds, or null (with the loader's error line) when it holds none.
std::shared_ptr<engine::AssetBundle> BundleOf(const RecordPtr& resource, const std::string& name) {
  std::shared_ptr<engine::AssetBundle> bundle;
  // Covers a null record, the null resource and emptied records, whose Assets() is null. A record
  // that holds something other than a bundle ends in the same error line through the failed cast.
  if (resource && resource->Assets() && !resource->Assets()->empty()) {
    bundle = engine::As<engine::AssetBundle>(resource->Assets()->front());
  }
  if (!bundle) engine::Log::Error("Load Fail  name :" + name);
  return bundle;
}

// Leaves `out` alone on failure. An empty file counts as read: inserting nothing sets the fail bit
// on `s`, not the bad bit on `in` that is tested here.
bool ReadWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return false;
  out = std::move(s).str();
  return true;
}

}  // namespace

// Allocated once and never deleted, so no destructor runs at process exit while something might
// still use the loader.
AssetBundleLoader& AssetBundleLoader::instance() {
  static auto* loader = new AssetBundleLoader();
  return *loader;
}

RecordPtr AssetBundleLoader::Load(const std::string& name, bool isCached4ever) {
  return Load(name, engine::AssetBundle::StaticType(), isCached4ever);
}

RecordPtr AssetBundleLoader::Load(const std::string& name, engine::TypeId type,
                                  bool isCached4ever) {
  auto bundle = engine::AssetBundle::LoadFromFile(name);
  if (!bundle) return NullLoadedResource::instance();
  return Record(name, type, std::move(bundle), isCached4ever);
}

// Loads a scrambled code bundle and blocks until it is there. With isPers the name is read as a
// plain file, otherwise it is fetched by request. A failed read and a bundle that does not open
// both give the null resource.
RecordPtr AssetBundleLoader::LoadCode(const std::string& name, bool isPers) {
  std::string data;
  if (isPers) {
    if (!ReadWholeFile(name, data)) return NullLoadedResource::instance();
  } else {
    // The streaming location may lie inside the package, readable only by request; start-up
    // waits for it in place.
    auto request = engine::WebRequest::Get(name)->SendAndWait();
    if (request->GetResult() != engine::WebRequest::Result::Success) {
      return NullLoadedResource::instance();
    }
    data = request->Bytes();
  }
  const char key = static_cast<char>(CodeScrambleByte());
  // XOR undoes itself, so applying the byte the bundle was written with restores it: 0x41 ^ 0x0F
  // is 0x4E, and 0x4E ^ 0x0F is 0x41 again. This must happen before LoadFromMemory, which takes
  // the data over.
  for (char& b : data) b = static_cast<char>(b ^ key);
  auto bundle = engine::AssetBundle::LoadFromMemory(std::move(data));
  if (!bundle) return NullLoadedResource::instance();
  // Registered as cached for good, whatever the caller wants, since there is no parameter for it.
  return Record(name, engine::AssetBundle::StaticType(), std::move(bundle), true);
}

engine::FrameTask AssetBundleLoader::LoadAsync(std::string name, bool isCached4ever,
                                               LoadedCallback onFinish) {
  return LoadAsync(std::move(name), engine::AssetBundle::StaticType(), isCached4ever,
                   std::move(onFinish));
}

// The parameters are taken by value because a coroutine keeps them in its frame across suspension;
// references could dangle before `name` is used again after the wait.
engine::FrameTask AssetBundleLoader::LoadAsync(std::string name, engine::TypeId type,
                                               bool isCached4ever, LoadedCallback onFinish) {
  auto request = engine::AssetBundle::LoadFromFileAsync(name);
  co_await request;
  auto bundle = request->assetBundle();
  // onFinish hears of a failed load too, with the null resource, so a caller has to check the
  // record it receives.
  RecordPtr record = bundle ? Record(name, type, std::move(bundle), isCached4ever)
                            : NullLoadedResource::instance();
  if (onFinish) onFinish(record);
}

// Two different failures: nullptr when `resource` holds no bundle, the null resource when the
// bundle lacks the asset. IsNullResource is false for nullptr, so a caller has to test for both.
RecordPtr AssetBundleLoader::LoadAsset(const RecordPtr& resource, const std::string& name,
                                       bool isCached4ever) {
  auto bundle = BundleOf(resource, name);
  if (!bundle) return nullptr;
  auto asset = bundle->LoadAsset(name);
  if (!asset) return NullLoadedResource::instance();
  // Registered under Object because no type was asked for, even if the asset is a texture. The
  // overload below registers under the requested type.
  return Record(name, engine::Object::StaticType(), std::move(asset), isCached4ever);
}

RecordPtr AssetBundleLoader::LoadAsset(const RecordPtr& resource, const std::string& name,
                                       engine::TypeId type, bool isCached4ever) {
  auto bundle = BundleOf(resource, name);
  if (!bundle) return nullptr;
  auto asset = bundle->LoadAsset(name, type);
  if (!asset) return NullLoadedResource::instance();
  return Record(name, type, std::move(asset), isCached4ever);
}

engine::FrameTask AssetBundleLoader::LoadAssetAsync(RecordPtr resource, std::string name,
                                                    bool isCached4ever, LoadedCallback onFinish) {
  return LoadAssetAsync(std::move(resource), std::move(name), engine::Object::StaticType(),
                        isCached4ever, std::move(onFinish));
}

engine::FrameTask AssetBundleLoader::LoadAssetAsync(RecordPtr resource, std::string name,
                                                    engine::TypeId type, bool isCached4ever,
                                                    LoadedCallback onFinish) {
  auto bundle = BundleOf(resource, name);
  if (!bundle) {
    // The counterpart of the nullptr above: without a bundle the task ends one frame later and
    // onFinish is not called.
    co_await engine::NextFrame();
    co_return;
  }
  // The local `bundle` shares ownership, so the bundle outlives the wait even if its record is
  // emptied in the meantime.
  auto request = bundle->LoadAssetAsync(name, type);
  while (!request->IsDone()) co_await engine::NextFrame();
  auto asset = request->asset();
  RecordPtr record =
      asset ? Record(name, type, std::move(asset), isCached4ever) : NullLoadedResource::instance();
  if (onFinish) onFinish(record);
}

ResourcesLoader& ResourcesLoader::instance() {
  static auto* loader = new ResourcesLoader();
  return *loader;
}

// Built-in resources need no bundle, so the name alone finds the asset, and nullptr is not among
// the results here.
RecordPtr ResourcesLoader::Load(const std::string& name, bool isCached4ever) {
  auto asset = engine::Resources::Load(name);
  if (!asset) return NullLoadedResource::instance();
  return Record(name, engine::Object::StaticType(), std::move(asset), isCached4ever);
}

RecordPtr ResourcesLoader::Load(const std::string& name, engine::TypeId type, bool isCached4ever) {
  auto asset = engine::Resources::Load(name, type);
  if (!asset) return NullLoadedResource::instance();
  return Record(name, type, std::move(asset), isCached4ever);
}

// Looks at the request once per frame and builds the record only when it is done, so nothing is
// registered while the load is still running.
engine::FrameTask ResourcesLoader::LoadAsync(std::string name, bool isCached4ever,
                                             LoadedCallback onFinish) {
  auto request = engine::Resources::LoadAsync(name);
  while (!request->IsDone()) co_await engine::NextFrame();
  auto asset = request->asset();
  RecordPtr record =
      asset ? Record(name, engine::Object::StaticType(), std::move(asset), isCached4ever)
            : NullLoadedResource::instance();
  if (onFinish) onFinish(record);
}

// Differs from the untyped form in that the type both narrows the request and becomes the type of
// the record.
engine::FrameTask ResourcesLoader::LoadAsync(std::string name, engine::TypeId type,
                                             bool isCached4ever, LoadedCallback onFinish) {
  auto request = engine::Resources::LoadAsync(name, type);
  while (!request->IsDone()) co_await engine::NextFrame();
  auto asset = request->asset();
  RecordPtr record =
      asset ? Record(name, type, std::move(asset), isCached4ever) : NullLoadedResource::instance();
  if (onFinish) onFinish(record);
}

}  // namespace ResourceManagement
