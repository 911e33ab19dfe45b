// ResourceManagement::ResourceManager: the single owner of everything loaded from bundles.
//
// A bundle path ("ui/main.prefab.ab") names a file in the downloaded folder (_prstABPath)
// when it exists there, else in the packaged folder (_strmABPath). Loading a bundle loads the
// bundles the manifests say it depends on first; typed loads (materials, textures, templates,
// atlases, sprites) derive the bundle path from the asset path and keep one record per asset
// path, each holding one reference on its bundle.
//
// Records move between two caches: the primary cache holds records with holders; a record
// whose count reaches 0 moves to the secondary cache and the eviction queue, from which it is
// revived by the next load of its path, or unloaded (earliest load first) once more than
// _cacheCapacity records wait. Bundle and atlas records get one reprieve (IsReserved) before
// they go. A bundle that goes destroys every asset taken from it, so the released records of
// those assets go with it: a waiting record always holds a live object. Emptied records
// return to the free list and are reused for any later load, so a caller must not keep a
// record after releasing it.
//
// Reference effects, per call: a successful load adds one to the record it returns (and one
// to the bundle of a typed asset); UnloadAssetBundle / UnloadAsset remove one. A load that hits
// a record sets its IsCached4ever to the request's flag; a record so marked refuses release.
//
// Asynchronous opens of one file share one open: later requests wait in _toLoadBundleQueue and
// are answered in request order. Failures are never raised: synchronous loads answer the null
// resource (or none), asynchronous ones do not call back. Main thread only; frame tasks run on
// the TaskHost component.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/Object.h"
#include "host/config/KeyPair.h"
#include "net/ThreadSafedQueue.h"
#include "net/ThreadSafedStack.h"
#include "resources/LoadedResource.h"
#include "util/collections/PriorityQueue.h"

namespace engine {
class AudioClip;
class Material;
class Prefab;
class Sprite;
class SpriteAtlas;
class TextAsset;
class Texture2D;
}  // namespace engine

namespace ResourceManagement {

template <class T>
using AssetCallback = std::function<void(const std::shared_ptr<T>&)>;

class ResourceManager : public std::enable_shared_from_this<ResourceManager> {
 public:
  enum class Mode { Unknown = 0, Debug = 1, Release = 2, Max = 3 };

  // The current game's manager, created on first use (in Release mode).
  static ResourceManager& instance();
  // Makes the current game's manager in `mode` (tools, and tests of the debug mode); raises
  // engine::InvalidOperationError when the game has one already.
  static ResourceManager& Create(Mode mode);

  // Asset types packed one bundle per folder: material, audio clip, texture.
  static std::vector<engine::TypeId>& folderResource();

  Mode GetMode() const { return _mode; }

  // Both folders end with "/".
  void SetPaths(std::string strmABPath, std::string prstABPath);
  const std::string& StreamingPath() const { return _strmABPath; }
  const std::string& PersistentPath() const { return _prstABPath; }
  // Kept as it was when `capacity` is 0 or less.
  void SetCacheCapacity(int capacity);
  int CacheCapacity() const { return _cacheCapacity; }
  // Reads the dependency manifests once (downloaded first, then packaged), then enables
  // bundle loading. Does nothing in Debug mode.
  void LoadManifest();
  bool IsManifestLoaded() const { return _isManifestLoaded; }
  // The developer's reload, after bundles were rebuilt on disk: every record is let go,
  // whatever its holders and flags (bundle archives closed, assets left alive for whoever
  // still holds them), and the manifests are read again, so every later load opens the files
  // as they are now. A holder that releases an old record afterwards finds none (a warning).
  void Reload();

  // The record supply: a recycled record (or a new one) reset with the arguments, count 1.
  RecordPtr GetLoadedResource(std::string name, engine::TypeId type,
                              std::shared_ptr<engine::Object> asset, bool isCached4ever);

  // The bundle's record with one more count, after its dependencies; the null resource when
  // it cannot be loaded (or before LoadManifest).
  RecordPtr LoadAssetBundle(const std::string& path, bool isCached4ever = false);
  // onFinish(record) on success only: at once for a cached bundle, else from a frame task.
  // onFailed (host-side callers) runs instead when the request ends without an answer.
  void LoadAssetBundleAsync(const std::string& path, bool isCached4ever = false,
                            LoadedCallback onFinish = nullptr,
                            std::function<void()> onFailed = nullptr);
  // Releases one count; at 0 the record moves to the secondary cache.
  void UnloadAssetBundle(const std::string& path);
  // A scrambled script-code bundle, never cached and never released.
  RecordPtr LoadCodeAssetBundle(const std::string& path, bool isCached4ever = false);

  // The list is stored, not copied.
  void SetKeys(std::shared_ptr<std::vector<KeyPair>> keys) { _keys = std::move(keys); }
  int KeyCount() const { return _keys ? static_cast<int>(_keys->size()) : 0; }
  // engine::ArgumentOutOfRangeError outside 0 .. KeyCount() - 1.
  KeyPair& operator[](int index);

  // ---- typed assets (asset paths relative to the content root, "/"-separated) ----
  std::shared_ptr<engine::Object> LoadAsset(const std::string& path, engine::TypeId type,
                                            bool isCached4ever = false);
  template <class T>
  std::shared_ptr<T> LoadAsset(const std::string& path, bool isCached4ever = false) {
    return engine::As<T>(LoadAsset(path, T::StaticType(), isCached4ever));
  }
  // onFinish(asset) on success only; onFailed (host-side callers) runs instead when the
  // request ends without delivery.
  void LoadAssetAsync(const std::string& path, engine::TypeId type, bool isCached4ever,
                      AssetCallback<engine::Object> onFinish,
                      std::function<void()> onFailed = nullptr);
  template <class T>
  void LoadAssetAsync(const std::string& path, bool isCached4ever = false,
                      AssetCallback<T> onFinish = nullptr) {
    LoadAssetAsync(path, T::StaticType(), isCached4ever,
                   [onFinish](const std::shared_ptr<engine::Object>& o) {
                     if (onFinish) onFinish(std::static_pointer_cast<T>(o));
                   });
  }
  void UnloadAsset(const std::string& path, engine::TypeId type, bool includeAssetBundle);

  std::shared_ptr<engine::Material> LoadMaterial(const std::string& path,
                                                 bool isCached4ever = false);
  void LoadMaterialAsync(const std::string& path, bool isCached4ever = false,
                         AssetCallback<engine::Material> onFinish = nullptr);
  std::shared_ptr<engine::AudioClip> LoadAudioClip(const std::string& path,
                                                   bool isCached4ever = false);
  void LoadAudioClipAsync(const std::string& path, bool isCached4ever = false,
                          AssetCallback<engine::AudioClip> onFinish = nullptr);
  std::shared_ptr<engine::Texture2D> LoadTexture(const std::string& path,
                                                 bool isCached4ever = false);
  void LoadTextureAsync(const std::string& path, bool isCached4ever = false,
                        AssetCallback<engine::Texture2D> onFinish = nullptr);
  void LoadTextAssetAsync(const std::string& path, bool isCached4ever = false,
                          AssetCallback<engine::TextAsset> onFinish = nullptr);
  // Object templates: `path` without ".prefab" (added in Release mode).
  std::shared_ptr<engine::Prefab> LoadPrefab(const std::string& path, bool isCached4ever = false);
  void LoadPrefabAsync(const std::string& path, bool isCached4ever = false,
                       AssetCallback<engine::Prefab> onFinish = nullptr,
                       std::function<void()> onFailed = nullptr);
  void UnloadPrefab(const std::string& path, bool includeAssetBundle = true);
  // Atlases by name, under "UI/Atlases/"; sprites by "UI/Atlases/<atlas>/<sprite>".
  std::shared_ptr<engine::SpriteAtlas> LoadSpriteAtlas(const std::string& name,
                                                       bool isCached4ever = false);
  void LoadSpriteAtlasAsync(const std::string& name, bool isCached4ever = false,
                            AssetCallback<engine::SpriteAtlas> onFinish = nullptr);
  std::shared_ptr<engine::Sprite> LoadSprite(const std::string& path, bool isCached4ever = false);
  void LoadSpriteAsync(const std::string& path, bool isCached4ever = false,
                       AssetCallback<engine::Sprite> onFinish = nullptr);

  // The bundle path of an asset path for a type (the folder rule for folderResource types).
  // engine::ArgumentError for a folder-packed type whose path has no "/".
  static std::string GetAssetBundlePath(engine::TypeId type, const std::string& path);

  // ---- inspection (tests, tools, diagnostics) ----
  RecordPtr PrimaryRecord(const std::string& path) const;
  RecordPtr SecondaryRecord(const std::string& path) const;
  int PrimaryCount() const { return static_cast<int>(_primaryCache.size()); }
  int SecondaryCount() const { return static_cast<int>(_secondaryCache.size()); }
  int QueueCount() const { return _cacheQueue.Count(); }
  int FreeCount() const { return _availableResources.Count(); }
  // Dependencies the manifests list for a bundle path (null when none is known).
  const std::vector<std::string>* Dependencies(const std::string& path) const;
  // Files whose asynchronous open is in flight.
  int PendingOpens() const { return static_cast<int>(_toLoadBundleQueue.size()); }

  ResourceManager(const ResourceManager&) = delete;
  ResourceManager& operator=(const ResourceManager&) = delete;
  ~ResourceManager();

 private:
  explicit ResourceManager(Mode mode);

  struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  using Waiters = Net::ThreadSafedQueue<LoadedCallback>;

  std::string BundleFile(const std::string& path) const;
  void ReadManifest(const std::string& file);
  bool AllDependenciesLoaded(const std::vector<std::string>& deps) const;
  void StartDependencyChain(std::shared_ptr<const std::vector<std::string>> deps, int index,
                            const std::string& path, bool isCached4ever, LoadedCallback onFinish,
                            std::function<void()> onFailed);
  void OnBundleOpened(const std::string& path, const std::string& file, const RecordPtr& record);
  void Primary2Secondary(const std::string& path, const RecordPtr& record);
  void Secondary2Primary(const std::string& path, const RecordPtr& record);
  void Collect(const RecordPtr& record);
  // A bundle unloaded with its assets leaves their released records holding dead objects,
  // which a revival would hand out for good: those records go to the free list at once.
  void DropDeadReleased();
  void CollectImmediate(const RecordPtr& record, bool isUnloadResource = true);
  void UnloadObject(const RecordPtr& record);
  RecordPtr FindPrimary(const std::string& path) const;
  // The record another request put under `path` while this one waited: from the primary
  // cache, or revived from the secondary one. Null when there is none.
  RecordPtr ReachedCache(const std::string& path);
  RecordPtr FindSecondary(const std::string& path) const;
  void PutPrimary(const std::string& path, const RecordPtr& record);
  // Delivery; false (with the warning) when the asset is absent or not of `type`.
  bool OnLoadAssetFinish(const std::string& path, const std::shared_ptr<engine::Object>& asset,
                         engine::TypeId type, const AssetCallback<engine::Object>& onFinish);
  void OnAssetLoaded(const std::string& path, engine::TypeId type, const RecordPtr& record,
                     const AssetCallback<engine::Object>& onFinish,
                     const std::function<void()>& onFailed);
  void OnAtlasLoaded(const std::string& key, const RecordPtr& record,
                     const AssetCallback<engine::SpriteAtlas>& onFinish);

  Mode _mode;
  std::unordered_map<std::string, RecordPtr> _primaryCache;
  std::unordered_map<std::string, RecordPtr> _secondaryCache;
  Collections::PriorityQueue<RecordPtr> _cacheQueue;
  int _cacheCapacity = 20;
  std::map<std::string, std::shared_ptr<const std::vector<std::string>>, CaseInsensitiveLess>
      dependenceCache;
  Net::ThreadSafedStack<RecordPtr> _availableResources;
  std::string _strmABPath;
  std::string _prstABPath;
  std::unordered_map<std::string, std::shared_ptr<Waiters>> _toLoadBundleQueue;
  bool _isManifestLoaded = false;
  // Bundles whose dependencies are being requested right now, down the current call: a
  // manifest with a dependency cycle (downloaded manifests are outside input) must not send
  // a load round the cycle for ever.
  std::set<std::string> _resolvingDependencies;
  const std::string _kAtlasPrefix = "UI/Atlases/";
  std::shared_ptr<std::vector<KeyPair>> _keys;
};

}  // namespace ResourceManagement
