/*
 * Serves bundle records out of two maps and a queue, opening a file only when neither map knows
 * the path. A load looks in the primary cache, then the secondary one, and on a miss brings in the
 * dependencies listed by the manifests before it opens the bundle through AssetBundleLoader.
 * Releasing the last count hands the record to Primary2Secondary, whose queue overflow drives
 * Collect, which unloads the content and gives the emptied record back for GetLoadedResource to
 * reuse. Synchronous and asynchronous requests share these caches, so OnBundleOpened has to
 * reconcile an open that finishes after another load of the same path. Until LoadManifest has run,
 * bundle paths that are not cached are refused.
 */
#include "resources/ResourceManager.h"

#include <sys/stat.h>

#include "engine/assets/AssetBundle.h"
#include "engine/assets/AssetBundleManifest.h"
#include "engine/assets/AudioClip.h"
#include "engine/assets/Material.h"
#include "engine/assets/Resources.h"
#include "engine/assets/SpriteAtlas.h"
#include "engine/assets/Texture2D.h"
#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/core/Text.h"
#include "engine/scene/Prefab.h"
#include "resources/ResourceLoader.h"
#include "resources/TaskHost.h"

namespace ResourceManagement {
namespace {

// The game's manager and the types it packs one bundle per folder.
struct Managed {
  std::shared_ptr<ResourceManager> manager;
  // One list per game, handed out by reference through folderResource(), so a change to it alters
  // what GetAssetBundlePath answers for that game from then on.
  std::vector<engine::TypeId> folderResource{engine::Material::StaticType(),
                                             engine::AudioClip::StaticType(),
                                             engine::Texture2D::StaticType()};
};

// True for regular files only; a directory of that name, or a path stat cannot resolve, counts as
// absent.
bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

using engine::text::ToLower;

}  // namespace

// Orders dependenceCache alone. The record caches compare exact strings, so "UI/A.ab" and
// "ui/a.ab" share one dependency list but would be two separate cache entries.
bool ResourceManager::CaseInsensitiveLess::operator()(const std::string& a,
                                                      const std::string& b) const {
  return engine::text::LessIgnoreCase(a, b);
}

ResourceManager& ResourceManager::instance() {
  KEEL_ASSERT_MAIN_THREAD();
  auto& slot = engine::GameSlot<Managed>().manager;
  // The manager must be owned by a shared_ptr: the asynchronous paths call weak_from_this(), which
  // yields an empty pointer on an object without one.
  if (!slot) slot.reset(new ResourceManager(Mode::Release));
  return *slot;
}

// Has to run before the first instance() call of the game, since that call fills the slot with a
// Release manager and makes this one throw.
ResourceManager& ResourceManager::Create(Mode mode) {
  auto& slot = engine::GameSlot<Managed>().manager;
  if (slot) throw engine::InvalidOperationError("this game has its resource manager already");
  slot.reset(new ResourceManager(mode));
  return *slot;
}

std::vector<engine::TypeId>& ResourceManager::folderResource() {
  return engine::GameSlot<Managed>().folderResource;
}

ResourceManager::ResourceManager(Mode mode) : _mode(mode) {}
ResourceManager::~ResourceManager() = default;

// The folders are joined to bundle paths by plain concatenation, which is why each needs its
// closing "/".
void ResourceManager::SetPaths(std::string strmABPath, std::string prstABPath) {
  _strmABPath = std::move(strmABPath);
  _prstABPath = std::move(prstABPath);
}

// Lowering the capacity evicts nothing by itself; the surplus goes at the next release that passes
// through Primary2Secondary.
void ResourceManager::SetCacheCapacity(int capacity) {
  if (capacity > 0) _cacheCapacity = capacity;
}

KeyPair& ResourceManager::operator[](int index) {
  // With no key list set KeyCount() is 0, so this check rejects every index before _keys is
  // dereferenced.
  if (index < 0 || index >= KeyCount()) {
    throw engine::ArgumentOutOfRangeError(
        "Index was out of range. Must be non-negative and less than the size of the "
        "collection.");
  }
  return (*_keys)[static_cast<size_t>(index)];
}

std::string ResourceManager::BundleFile(const std::string& path) const {
  const std::string persistent = _prstABPath + path;
  return FileExists(persistent) ? persistent : _strmABPath + path;
}

// ---- manifests ---------------------------------------------------------------------------

void ResourceManager::LoadManifest() {
  if (_mode == Mode::Debug || _isManifestLoaded) return;
  const std::string platform = TaskHost::Platform();
  // The downloaded manifest goes first because ReadManifest keeps the first list it meets for a
  // bundle name; in the other order the packaged lists would win over the downloaded ones.
  if (FileExists(_prstABPath + platform)) ReadManifest(_prstABPath + platform);
  ReadManifest(_strmABPath + platform);
  // Set whether or not a manifest could be read; a bundle without a known list is then opened with
  // no dependencies.
  _isManifestLoaded = true;
}

// Records are dropped from the maps but not pushed onto the free list, because holders may still
// point at them and a reused record would change under their hands.
void ResourceManager::Reload() {
  for (auto* cache : {&_primaryCache, &_secondaryCache}) {
    for (auto& [path, record] : *cache) {
      // Assets taken from the bundle stay with their holders; only the archive goes.
      if (record->Type() == engine::AssetBundle::StaticType()) {
        if (auto bundle = engine::As<engine::AssetBundle>(record->Asset())) bundle->Unload(false);
      }
      record->_secondaryKey.clear();
    }
    cache->clear();
  }
  // The queue must be emptied together with the secondary cache, or later evictions would work on
  // records that no cache knows any more.
  _cacheQueue = {};
  dependenceCache.clear();
  // LoadManifest returns at once while this flag is set, so it has to be cleared first.
  _isManifestLoaded = false;
  LoadManifest();
}

void ResourceManager::ReadManifest(const std::string& file) {
  RecordPtr bundle = AssetBundleLoader::instance().Load(file, false);
  if (IsNullResource(bundle)) return;
  RecordPtr asset = AssetBundleLoader::instance().LoadAsset(bundle, "AssetBundleManifest", false);
  if (asset && !IsNullResource(asset)) {
    if (auto manifest = engine::As<engine::AssetBundleManifest>(asset->Asset())) {
      for (const std::string& name : manifest->GetAllAssetBundles()) {
        // The first list read for a name stays, compared without regard to case.
        if (dependenceCache.count(name)) continue;
        dependenceCache.emplace(name, std::make_shared<const std::vector<std::string>>(
                                          manifest->GetAllDependencies(name)));
      }
    }
    // The dependency lists have been stored by now, so the manifest asset can go, and then the
    // bundle it came from. Neither record was put in a cache, as CollectImmediate requires.
    CollectImmediate(asset, true);
  }
  CollectImmediate(bundle, true);
}

// Points into dependenceCache, so the result must not be kept across Reload, which clears that
// map.
const std::vector<std::string>* ResourceManager::Dependencies(const std::string& path) const {
  auto it = dependenceCache.find(path);
  return it == dependenceCache.end() ? nullptr : it->second.get();
}

// ---- records -----------------------------------------------------------------------------

RecordPtr ResourceManager::GetLoadedResource(std::string name, engine::TypeId type,
                                             std::shared_ptr<engine::Object> asset,
                                             bool isCached4ever) {
  RecordPtr record;
  // A recycled record carries its former content until Reset replaces it, so nothing may use it
  // before that call.
  if (_availableResources.TryPop(record)) {
    record->Reset(std::move(name), type, std::move(asset), isCached4ever);
    return record;
  }
  return std::make_shared<LoadedResource>(std::move(name), type, std::move(asset), isCached4ever);
}

// A plain lookup: it adds no count and revives nothing. Callers that hand the record out take the
// count themselves.
RecordPtr ResourceManager::FindPrimary(const std::string& path) const {
  auto it = _primaryCache.find(path);
  return it == _primaryCache.end() ? nullptr : it->second;
}

RecordPtr ResourceManager::FindSecondary(const std::string& path) const {
  auto it = _secondaryCache.find(path);
  return it == _secondaryCache.end() ? nullptr : it->second;
}

RecordPtr ResourceManager::PrimaryRecord(const std::string& path) const {
  return FindPrimary(path);
}
RecordPtr ResourceManager::SecondaryRecord(const std::string& path) const {
  return FindSecondary(path);
}

void ResourceManager::PutPrimary(const std::string& path, const RecordPtr& record) {
  _primaryCache[path] = record;
}

// Entries move between the caches as nodes, so a release or a revival allocates nothing.
void ResourceManager::Primary2Secondary(const std::string& path, const RecordPtr& record) {
  auto node = _primaryCache.extract(path);
  if (node.empty()) {
    _secondaryCache[path] = record;
  } else {
    node.mapped() = record;
    _secondaryCache.insert(std::move(node));
  }
  // Collect finds the map entry again through this key, as the eviction queue holds only the
  // record.
  record->_secondaryKey = path;
  // With the default capacity of 20, the 21st waiting record makes the count 21 and starts the
  // eviction loop. A record that Collect puts back leaves the count at 21, so the loop goes round
  // again.
  _cacheQueue.Enqueue(record);
  while (_cacheQueue.Count() > _cacheCapacity) Collect(_cacheQueue.Dequeue());
}

void ResourceManager::Secondary2Primary(const std::string& path, const RecordPtr& record) {
  auto node = _secondaryCache.extract(path);
  record->_secondaryKey.clear();
  // Leaving the record queued would let a later eviction unload it while somebody holds it.
  _cacheQueue.Remove(record);
  if (node.empty()) {
    _primaryCache[path] = record;
  } else {
    node.mapped() = record;
    _primaryCache.insert(std::move(node));
  }
}

// Destroys the content but leaves the record as it is; the callers empty it afterwards.
// Unload(true) also destroys the assets taken from the bundle, unlike the Unload(false) in Reload.
void ResourceManager::UnloadObject(const RecordPtr& record) {
  const auto* assets = record->Assets();
  if (!assets) return;
  const engine::TypeId type = record->Type();
  if (type == engine::AssetBundle::StaticType()) {
    if (auto bundle = engine::As<engine::AssetBundle>(record->Asset())) bundle->Unload(true);
    return;
  }
  for (const auto& asset : *assets) {
    if (!asset || asset->IsA<engine::Prefab>()) continue;  // templates stay: clones may copy them
    if (auto bundle = engine::As<engine::AssetBundle>(asset)) {
      bundle->Unload(true);
    } else {
      engine::Resources::UnloadAsset(asset);
    }
  }
}

void ResourceManager::Collect(const RecordPtr& record) {
  const engine::TypeId type = record->Type();
  // On its first visit an atlas or bundle is only marked and queued again; a visit that finds the
  // mark set goes on to the unload.
  if ((type == engine::SpriteAtlas::StaticType() || type == engine::AssetBundle::StaticType()) &&
      !record->IsReserved()) {
    record->SetIsReserved(true);
    _cacheQueue.Enqueue(record);
    return;
  }
  UnloadObject(record);
  std::string name = std::move(record->_name);
  record->Empty();
  // The entry must still hold this very record. If the path is gone or belongs to another record,
  // nothing is erased, and the record is not recycled.
  auto entry = _secondaryCache.find(record->_secondaryKey);
  record->_secondaryKey.clear();
  if (entry != _secondaryCache.end() && entry->second == record) {
    _secondaryCache.erase(entry);
    _availableResources.Push(record);
  } else {
    engine::Log::Warning("Collect <" + name + "> failed");
  }
  // Uses the type saved at the top, since the record has been emptied by now.
  if (type == engine::AssetBundle::StaticType()) DropDeadReleased();
}

void ResourceManager::DropDeadReleased() {
  for (auto it = _secondaryCache.begin(); it != _secondaryCache.end();) {
    // A copy, not a reference: erasing the entry would otherwise take away the pointer that the
    // following steps use.
    RecordPtr record = it->second;
    if (engine::Alive(record->Asset())) {
      ++it;
      continue;
    }
    it = _secondaryCache.erase(it);
    _cacheQueue.Remove(record);
    record->_secondaryKey.clear();
    record->Empty();
    _availableResources.Push(record);
  }
}

// For records that are in neither cache, such as a manifest or a surplus second open. It does not
// touch the maps or the queue, so a cached record passed here would be reused while still listed
// under its old path.
void ResourceManager::CollectImmediate(const RecordPtr& record, bool isUnloadResource) {
  if (!record || IsNullResource(record) || !record->Assets()) return;
  if (isUnloadResource) UnloadObject(record);
  record->Empty();
  _availableResources.Push(record);
}

// ---- bundles -----------------------------------------------------------------------------

RecordPtr ResourceManager::LoadAssetBundle(const std::string& path, bool isCached4ever) {
  if (RecordPtr r = FindPrimary(path)) {
    if (r->Type() != engine::AssetBundle::StaticType()) {
      engine::Log::Error("WTF .. LoadAssetBundle isn't match in function LoadAssetBundle");
      return NullLoadedResource::instance();
    }
    r->AddReference();
    r->SetIsCached4ever(isCached4ever);
    return r;
  }
  if (RecordPtr r = FindSecondary(path)) {
    if (r->Type() != engine::AssetBundle::StaticType()) {
      engine::Log::Error("WTF .. LoadAssetBundle isn't match in function LoadAssetBundle");
      return NullLoadedResource::instance();
    }
    Secondary2Primary(path, r);
    r->AddReference();
    r->SetIsCached4ever(isCached4ever);
    return r;
  }
  if (!_isManifestLoaded) return NullLoadedResource::instance();
  // Marks the path as being resolved to break cycles. If A needs B and B needs A, loading A marks
  // A and loads B; B finds A marked, skips it and opens, and then A opens.
  if (auto it = dependenceCache.find(path);
      it != dependenceCache.end() && _resolvingDependencies.insert(path).second) {
    auto deps = it->second;  // kept: a dependency's load cannot change the list under us
    for (const std::string& dep : *deps) {
      // The result is not looked at: a dependency that fails to load does not stop the bundle
      // itself from being opened, unlike in the asynchronous chain.
      if (!_resolvingDependencies.count(dep)) LoadAssetBundle(dep, false);
    }
    _resolvingDependencies.erase(path);
  }
  RecordPtr r = AssetBundleLoader::instance().Load(BundleFile(path), isCached4ever);
  if (IsNullResource(r)) return r;
  // No AddReference here: a new record starts with a count of 1, and that one belongs to the
  // caller.
  PutPrimary(path, r);
  return r;
}

// Records in the secondary cache do not count as loaded, since eviction may unload them at any
// release. An empty list gives true.
bool ResourceManager::AllDependenciesLoaded(const std::vector<std::string>& deps) const {
  for (const std::string& dep : deps) {
    RecordPtr r = FindPrimary(dep);
    if (!r || r->RefCount() <= 0) return false;
  }
  return true;
}

void ResourceManager::LoadAssetBundleAsync(const std::string& path, bool isCached4ever,
                                           LoadedCallback onFinish,
                                           std::function<void()> onFailed) {
  // Refers to onFailed in place, so it may be called only before onFailed is moved into the
  // dependency chain below.
  auto fail = [&onFailed] {
    if (onFailed) onFailed();
  };
  RecordPtr hit = FindPrimary(path);
  const bool secondary = !hit && (hit = FindSecondary(path));
  if (hit) {
    if (hit->Type() != engine::AssetBundle::StaticType()) {
      engine::Log::Error("WTF .. LoadAssetBundle isn't match in function LoadAssetBundleAsync");
      return fail();
    }
    if (secondary) Secondary2Primary(path, hit);
    hit->AddReference();
    hit->SetIsCached4ever(isCached4ever);
    // Runs inside the caller's own call, before LoadAssetBundleAsync returns; callers must be
    // ready for their callback at that moment.
    if (onFinish) onFinish(hit);
    return;
  }
  if (!_isManifestLoaded) return fail();
  if (auto it = dependenceCache.find(path); it != dependenceCache.end() && !it->second->empty() &&
                                            !AllDependenciesLoaded(*it->second) &&
                                            !_resolvingDependencies.count(path)) {
    // A request that comes back to `path` through a dependency cycle opens it directly.
    _resolvingDependencies.insert(path);
    // The chain calls LoadAssetBundleAsync for `path` again once the dependencies are held, and
    // that second pass skips this branch and reaches the open.
    StartDependencyChain(it->second, 0, path, isCached4ever, std::move(onFinish),
                         std::move(onFailed));
    _resolvingDependencies.erase(path);
    return;
  }
  const std::string file = BundleFile(path);
  // Waiters are called with the null resource too when the open fails; only this wrapper
  // decides, so that onFinish never sees a failure.
  LoadedCallback waiter = [onFinish, onFailed](const RecordPtr& record) {
    if (IsNullResource(record)) {
      if (onFailed) onFailed();
    } else if (onFinish) {
      onFinish(record);
    }
  };
  if (auto it = _toLoadBundleQueue.find(file); it != _toLoadBundleQueue.end()) {
    it->second->Enqueue(std::move(waiter));
    return;
  }
  auto waiters = std::make_shared<Waiters>();
  waiters->Enqueue(std::move(waiter));
  // Registered before the task starts, so OnBundleOpened finds the waiters however early it is
  // called, and further requests for the file join this open.
  _toLoadBundleQueue.emplace(file, waiters);
  // The task may outlive the manager, so it holds a weak pointer and does nothing once the manager
  // is gone.
  std::weak_ptr<ResourceManager> self = weak_from_this();
  const bool started = TaskHost::Start(AssetBundleLoader::instance().LoadAsync(
      file, isCached4ever, [self, path, file](const RecordPtr& record) {
        if (auto m = self.lock()) m->OnBundleOpened(path, file, record);
      }));
  // A task that did not start will not answer, so the waiters get the null resource here. If the
  // entry is already gone they have been answered, and the check prevents a second round.
  if (!started && _toLoadBundleQueue.count(file)) {
    OnBundleOpened(path, file, NullLoadedResource::instance());
  }
}

namespace {
// `before` runs ahead of each callback, so a waiter already has its count when it sees the record
// and may release it straight away.
void CallAll(Net::ThreadSafedQueue<LoadedCallback>& waiters, const RecordPtr& record,
             const std::function<void()>& before) {
  LoadedCallback callback;
  while (waiters.TryDequeue(callback)) {
    if (before) before();
    try {
      callback(record);
    } catch (const std::exception& e) {
      // One failing script callback must not cost the other waiters their answer.
      engine::Log::Exception(e.what());
    }
  }
}
}  // namespace

void ResourceManager::OnBundleOpened(const std::string& path, const std::string& file,
                                     const RecordPtr& record) {
  auto entry = _toLoadBundleQueue.find(file);
  // Holding the queue by shared pointer keeps it alive when its map entry is erased before the
  // waiters are called.
  std::shared_ptr<Waiters> waiters = entry == _toLoadBundleQueue.end() ? nullptr : entry->second;
  if (IsNullResource(record)) {
    // Dropping the entry lets the next request for this file try again. The waiters only
    // learn of the failure through their host-side failure hooks; onFinish is not called.
    if (entry != _toLoadBundleQueue.end()) _toLoadBundleQueue.erase(entry);
    if (waiters) CallAll(*waiters, record, nullptr);
    return;
  }
  RecordPtr kept = record;
  RecordPtr existing = FindPrimary(path);
  if (!existing && (existing = FindSecondary(path))) Secondary2Primary(path, existing);
  if (existing && existing != record) {
    // A synchronous load of the same bundle got there while this open ran: the first record
    // in the caches stays, the second open is closed again. The waiters take their counts on
    // the kept record, which already carries the synchronous caller's.
    CollectImmediate(record, true);
    kept = existing;
  } else {
    PutPrimary(path, record);
  }
  // A new record arrives with a count of 1 from its creation. Two waiters raise it to 3, and
  // dropping the opening count leaves 2, one for each. A record that was already cached has no
  // opening count to drop.
  if (waiters) CallAll(*waiters, kept, [&kept] { kept->AddReference(); });
  if (kept == record) kept->ReleaseReference();
  // Erased by key, not through `entry`: a callback may have requested other bundles, and a rehash
  // of the map invalidates iterators.
  _toLoadBundleQueue.erase(file);
}

// Loads the dependencies one after another, each callback starting the next index, then requests
// `path` itself. For [a, b] with neither loaded, index 0 opens a, index 1 opens b, and then the
// bundle follows. The first dependency that fails ends the whole request through onFailed.
void ResourceManager::StartDependencyChain(std::shared_ptr<const std::vector<std::string>> deps,
                                           int index, const std::string& path, bool isCached4ever,
                                           LoadedCallback onFinish,
                                           std::function<void()> onFailed) {
  // Getting past the last index means some dependency is still not held, for example because it
  // was released while a later one was opening.
  if (!deps || index < 0 || index >= static_cast<int>(deps->size())) {
    if (onFailed) onFailed();
    return;
  }
  std::weak_ptr<ResourceManager> self = weak_from_this();
  LoadAssetBundleAsync(
      (*deps)[static_cast<size_t>(index)], isCached4ever,
      [self, deps, index, path, isCached4ever, onFinish, onFailed](const RecordPtr&) {
        auto m = self.lock();
        if (!m) return;
        // Tests the whole list, not just the one that arrived, so the chain stops early when the
        // remaining dependencies are held already.
        if (!m->AllDependenciesLoaded(*deps)) {
          m->StartDependencyChain(deps, index + 1, path, isCached4ever, onFinish, onFailed);
          return;
        }
        m->LoadAssetBundleAsync(
            path, isCached4ever,
            [onFinish](const RecordPtr& record) {
              if (!IsNullResource(record) && onFinish) onFinish(record);
            },
            onFailed);
      },
      onFailed);
}

void ResourceManager::UnloadAssetBundle(const std::string& path) {
  RecordPtr r = FindPrimary(path);
  if (!r) {
    engine::Log::Warning("GetResource:<" + path +
                         "> from primary cache failed, in function UnloadAssetBundle");
    return;
  }
  if (r->Type() != engine::AssetBundle::StaticType()) {
    engine::Log::Error("WTF .. LoadedResource:<" + path +
                       "> is not AssetBundle in function UnloadAssetBundle");
    return;
  }
  // Tested before the count is touched, so a refused release leaves the record exactly as it was.
  if (r->IsCached4ever()) {
    engine::Log::Warning("WTF .. Wanna unload cached4ever AssetBundle:<" + path +
                         "> in function UnloadAssetBundle");
    return;
  }
  r->ReleaseReference();
  if (r->RefCount() <= 0) Primary2Secondary(path, r);
}

// The flag is ignored and the record enters neither cache, so each call reads and descrambles the
// file again.
RecordPtr ResourceManager::LoadCodeAssetBundle(const std::string& path, bool) {
  if (!_isManifestLoaded) return NullLoadedResource::instance();
  const std::string persistent = _prstABPath + path;
  if (FileExists(persistent)) return AssetBundleLoader::instance().LoadCode(persistent, true);
  return AssetBundleLoader::instance().LoadCode(_strmABPath + path, false);
}

// A material "Mats/Rock/Wet" gives "mats/rock.ab", shared by everything packed from that folder,
// while a type outside the list turns "UI/Main.prefab" into "ui/main.prefab.ab". Lowercasing
// matters because the caches compare paths exactly.
std::string ResourceManager::GetAssetBundlePath(engine::TypeId type, const std::string& path) {
  for (engine::TypeId t : folderResource()) {
    if (t != type) continue;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
      throw engine::ArgumentError("Asset path '" + path +
                                  "' has no folder, but its type is bundled per folder.");
    }
    return ToLower(path.substr(0, slash) + ".ab");
  }
  return ToLower(path + ".ab");
}

}  // namespace ResourceManagement
