// The typed loads of the resource manager: materials, audio clips, textures, text assets,
// object templates, sprite atlases and sprites, each keyed by its asset path and holding one
// reference on its bundle.
#include <stdexcept>

#include "engine/assets/AudioClip.h"
#include "engine/assets/Material.h"
#include "engine/assets/SpriteAtlas.h"
#include "engine/assets/TextAsset.h"
#include "engine/assets/Texture2D.h"
#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/core/Text.h"
#include "engine/scene/Prefab.h"
#include "resources/ResourceLoader.h"
#include "resources/ResourceManager.h"
#include "resources/TaskHost.h"

namespace ResourceManagement {
namespace {

// Returns the whole path when it has no slash, and an empty string when it ends in one.
std::string AfterLastSlash(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

using engine::text::ToLower;

// The atlas folder of a sprite path: everything before its last "/".
std::string GetSpriteAtlasPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  // Without a slash there is no folder to name the atlas, so the sprite loads throw straight to
  // their caller, the async one included, instead of reporting through a callback.
  if (slash == std::string::npos) {
    throw engine::ArgumentError("Sprite path '" + path + "' names no atlas folder.");
  }
  return path.substr(0, slash);
}

// For ui/icons/gold the folder is ui/icons and the name is icons. A path without a slash throws in
// GetSpriteAtlasPath.
std::string GetSpriteAtlasName(const std::string& path) {
  return AfterLastSlash(GetSpriteAtlasPath(path));
}

// Counts one more load of a record that is already cached and passes on the caller's flag. Records
// entering the cache for the first time skip it.
void Hit(const RecordPtr& r, bool isCached4ever) {
  r->AddReference();
  r->SetIsCached4ever(isCached4ever);
}

// Wraps a typed callback as an untyped one. The static cast checks nothing, so the type passed
// along with the wrapper must be that of T, which OnLoadAssetFinish verifies before it calls. An
// empty callback stays empty, because a wrapper around it would pass the later null tests and then
// throw when called.
template <class T>
AssetCallback<engine::Object> Erase(AssetCallback<T> onFinish) {
  if (!onFinish) return nullptr;
  return [onFinish](const std::shared_ptr<engine::Object>& o) {
    onFinish(std::static_pointer_cast<T>(o));
  };
}

}  // namespace

// Looks in the primary cache first, then in the secondary one, and moves a secondary find back to
// primary. It adds no reference: callers do that through Hit when the find answers a further
// request.
RecordPtr ResourceManager::ReachedCache(const std::string& path) {
  if (RecordPtr r = FindPrimary(path)) return r;
  if (RecordPtr r = FindSecondary(path)) {
    Secondary2Primary(path, r);
    return r;
  }
  return nullptr;
}

// Delivers a loaded object and tells whether that worked. A missing object or one of another type
// is logged and gives false without a call to onFinish. An empty onFinish still counts as
// delivered, so callers do not report a failure for it. The path serves the warning text only, and
// reference counts are not touched.
bool ResourceManager::OnLoadAssetFinish(const std::string& path,
                                        const std::shared_ptr<engine::Object>& asset,
                                        engine::TypeId type,
                                        const AssetCallback<engine::Object>& onFinish) {
  if (!asset || !asset->IsA(type)) {
    engine::Log::Warning("OnLoadAssetFinish failed, path:<" + path + "> , type:<" + type->name +
                         ">");
    return false;
  }
  if (onFinish) onFinish(asset);
  return true;
}

// ---- generic assets ----------------------------------------------------------------------

std::shared_ptr<engine::Object> ResourceManager::LoadAsset(const std::string& path,
                                                           engine::TypeId type,
                                                           bool isCached4ever) {
  // In release mode the asset is taken from this bundle by the last segment of its path; in debug
  // mode the loader gets the full path instead. The cache key is the full path in both.
  const std::string bundle = GetAssetBundlePath(type, path);
  const std::string name = AfterLastSlash(path);
  RecordPtr record = FindPrimary(path);
  if (record) {
    // The type is compared before any count changes, so a path cached as a texture and requested
    // as a material returns null and leaves record and bundle as they were.
    if (record->Type() != type) {
      engine::Log::Error("WTF .. LoadedResource isn't match in function LoadAsset");
      return nullptr;
    }
    // The bundle is requested on a hit too, since an UnloadAsset call can release it once along
    // with the asset.
    LoadAssetBundle(bundle, isCached4ever);
    Hit(record, isCached4ever);
  } else if ((record = FindSecondary(path))) {
    if (record->Type() != type) {
      engine::Log::Error("WTF .. LoadedResource isn't match in function LoadAsset");
      return nullptr;
    }
    LoadAssetBundle(bundle, isCached4ever);
    // The record must return to primary, because UnloadAsset searches only there and could not
    // release it from secondary.
    Secondary2Primary(path, record);
    Hit(record, isCached4ever);
  } else {
    if (_mode == Mode::Release) {
      RecordPtr b = LoadAssetBundle(bundle, isCached4ever);
      if (!IsNullResource(b))
        record = AssetBundleLoader::instance().LoadAsset(b, name, type, isCached4ever);
    } else if (_mode == Mode::Debug) {
      record = ResourcesLoader::instance().Load(path, type, isCached4ever);
    }
    // Covers a bundle that did not load, a loader that found nothing, and a mode that is neither
    // release nor debug, where record is still null. Nothing is cached, so the next call tries
    // again.
    if (!record || IsNullResource(record)) {
      engine::Log::Warning("LoadAsset <" + path + "> failed");
      return nullptr;
    }
    PutPrimary(path, record);
  }
  auto asset = record->Asset();
  return asset && asset->IsA(type) ? asset : nullptr;
}

// Last step of an async load: caches the new record, or gives way to one that reached the cache
// meanwhile, and then delivers. The cache has to be asked again here because several requests for
// one path can be under way at once, and each brings its own result.
void ResourceManager::OnAssetLoaded(const std::string& path, engine::TypeId type,
                                    const RecordPtr& record,
                                    const AssetCallback<engine::Object>& onFinish,
                                    const std::function<void()>& onFailed) {
  bool delivered = false;
  if (IsNullResource(record)) {
    // The request ends without delivery.
  } else if (RecordPtr cached = ReachedCache(path)) {
    // When the loader returned the very record that is cached, nothing is swapped and no reference
    // is added here.
    if (cached != record) {
      // Another load got the path into the cache first. A bundle hands out one object per
      // entry, so this record holds the cached record's very object: only the record goes.
      const bool flag = record->IsCached4ever();
      // The flag is read before the record is collected; Hit then moves this request's reference
      // and flag to the cached record.
      CollectImmediate(record, false);
      Hit(cached, flag);
    }
    delivered = OnLoadAssetFinish(path, cached->Asset(), type, onFinish);
  } else {
    PutPrimary(path, record);
    delivered = OnLoadAssetFinish(path, record->Asset(), type, onFinish);
  }
  // Reached with a null record, a missing object or a wrong type. A request gets at most one of
  // its two callbacks, and none when it succeeds with an empty onFinish.
  if (!delivered && onFailed) onFailed();
}

// On a cache hit the callback runs before this method returns, so callers must be ready for it at
// once. On a miss in release mode the path is bundle, then entry, then OnAssetLoaded; debug mode
// goes to OnAssetLoaded without a bundle.
void ResourceManager::LoadAssetAsync(const std::string& path, engine::TypeId type,
                                     bool isCached4ever, AssetCallback<engine::Object> onFinish,
                                     std::function<void()> onFailed) {
  const std::string bundle = GetAssetBundlePath(type, path);
  const std::string name = AfterLastSlash(path);
  // Captures by reference, so it may be used only during this call. The callbacks that run later
  // hold their own copies of onFailed.
  auto fail = [&onFailed] {
    if (onFailed) onFailed();
  };
  RecordPtr hit = FindPrimary(path);
  // The second lookup runs only when the first found nothing, and it fills hit as it goes;
  // secondary is true just when the record came from there.
  const bool secondary = !hit && (hit = FindSecondary(path));
  if (hit) {
    if (hit->Type() != type) {
      engine::Log::Error("WTF .. LoadedResource: <" + path +
                         "> isn't match in function LoadAssetAsync");
      return fail();
    }
    // Needs no callback: the asset is already at hand and is delivered without waiting for the
    // bundle.
    LoadAssetBundleAsync(bundle, isCached4ever, nullptr);
    if (secondary) Secondary2Primary(path, hit);
    Hit(hit, isCached4ever);
    if (!OnLoadAssetFinish(path, hit->Asset(), type, onFinish)) fail();
    return;
  }
  // Pending loads do not keep the manager alive. If it is gone when they finish, neither onFinish
  // nor onFailed runs. The manager must be owned by a shared_ptr, or this pointer is empty from
  // the start and every miss ends in silence.
  std::weak_ptr<ResourceManager> self = weak_from_this();
  auto assetLoaded = [self, path, type, onFinish, onFailed](const RecordPtr& record) {
    if (auto m = self.lock()) m->OnAssetLoaded(path, type, record, onFinish, onFailed);
  };
  if (_mode == Mode::Release) {
    LoadAssetBundleAsync(
        bundle, isCached4ever,
        [self, path, name, type, isCached4ever, onFinish, onFailed,
         assetLoaded](const RecordPtr& b) {
          auto m = self.lock();
          if (!m) return;
          // Another request may have cached the asset while the bundle was loading. Taking that
          // record saves a second load of the entry, and Hit counts this request on it.
          if (RecordPtr cached = m->ReachedCache(path)) {
            Hit(cached, isCached4ever);
            if (!m->OnLoadAssetFinish(path, cached->Asset(), type, onFinish) && onFailed)
              onFailed();
            return;
          }
          // If the task does not start, assetLoaded will not report the outcome, so the failure is
          // passed on here.
          if (!TaskHost::Start(AssetBundleLoader::instance().LoadAssetAsync(
                  b, name, type, isCached4ever, assetLoaded)) &&
              onFailed) {
            onFailed();
          }
        },
        onFailed);
  } else if (_mode == Mode::Debug) {
    if (!TaskHost::Start(
            ResourcesLoader::instance().LoadAsync(path, type, isCached4ever, assetLoaded))) {
      fail();
    }
  } else {
    // A mode that is neither release nor debug has no loader, so the request fails at once.
    fail();
  }
}

// Gives back one load. The type serves only to find the bundle path and is not compared with the
// record. When the record is missing from primary or is cached forever, the method returns early
// and the bundle is not released either.
void ResourceManager::UnloadAsset(const std::string& path, engine::TypeId type,
                                  bool includeAssetBundle) {
  RecordPtr r = FindPrimary(path);
  if (!r) {
    engine::Log::Warning("GetResource:<" + path +
                         "> from primary cache failed, in function UnloadAsset");
    return;
  }
  // Tested before ReleaseReference, so the count of a permanent record does not fall.
  if (r->IsCached4ever()) {
    engine::Log::Warning("WTF .. Wanna unload cached4ever Asset:<" + path +
                         "> in function UnloadAsset");
    return;
  }
  r->ReleaseReference();
  // From a count of 2, the first call leaves 1 and the record stays in primary; the second reaches
  // 0 and moves it to secondary, where a later load can still pick it up without loading the asset
  // again.
  if (r->RefCount() <= 0) Primary2Secondary(path, r);
  if (includeAssetBundle) UnloadAssetBundle(GetAssetBundlePath(type, path));
}

// ---- typed forms -------------------------------------------------------------------------

std::shared_ptr<engine::Material> ResourceManager::LoadMaterial(const std::string& path, bool c) {
  return LoadAsset<engine::Material>(path, c);
}
// The static type and the class that Erase casts to must be the same, here and in the other typed
// async forms. No failure callback is passed, so the caller hears of success only.
void ResourceManager::LoadMaterialAsync(const std::string& path, bool c,
                                        AssetCallback<engine::Material> onFinish) {
  LoadAssetAsync(path, engine::Material::StaticType(), c, Erase(std::move(onFinish)));
}
std::shared_ptr<engine::AudioClip> ResourceManager::LoadAudioClip(const std::string& path, bool c) {
  return LoadAsset<engine::AudioClip>(path, c);
}
void ResourceManager::LoadAudioClipAsync(const std::string& path, bool c,
                                         AssetCallback<engine::AudioClip> onFinish) {
  LoadAssetAsync(path, engine::AudioClip::StaticType(), c, Erase(std::move(onFinish)));
}
std::shared_ptr<engine::Texture2D> ResourceManager::LoadTexture(const std::string& path, bool c) {
  return LoadAsset<engine::Texture2D>(path, c);
}
void ResourceManager::LoadTextureAsync(const std::string& path, bool c,
                                       AssetCallback<engine::Texture2D> onFinish) {
  LoadAssetAsync(path, engine::Texture2D::StaticType(), c, Erase(std::move(onFinish)));
}
void ResourceManager::LoadTextAssetAsync(const std::string& path, bool c,
                                         AssetCallback<engine::TextAsset> onFinish) {
  LoadAssetAsync(path, engine::TextAsset::StaticType(), c, Erase(std::move(onFinish)));
}

// Release mode caches the template under the path with its suffix, debug mode under the bare path:
// ui/Shop becomes ui/Shop.prefab in release only. LoadPrefabAsync and UnloadPrefab build the same
// key.
std::shared_ptr<engine::Prefab> ResourceManager::LoadPrefab(const std::string& path, bool c) {
  if (_mode == Mode::Release) return LoadAsset<engine::Prefab>(path + ".prefab", c);
  if (_mode == Mode::Debug) return LoadAsset<engine::Prefab>(path, c);
  return nullptr;
}

void ResourceManager::LoadPrefabAsync(const std::string& path, bool c,
                                      AssetCallback<engine::Prefab> onFinish,
                                      std::function<void()> onFailed) {
  if (_mode == Mode::Release) {
    LoadAssetAsync(path + ".prefab", engine::Prefab::StaticType(), c, Erase(std::move(onFinish)),
                   std::move(onFailed));
  } else if (_mode == Mode::Debug) {
    LoadAssetAsync(path, engine::Prefab::StaticType(), c, Erase(std::move(onFinish)),
                   std::move(onFailed));
  } else if (onFailed) {
    // Neither loader applies in another mode, so the caller is told here, as no load will do it.
    onFailed();
  }
}

// The key must be formed as in LoadPrefab; with the bare path in release mode UnloadAsset would
// find no record and only log a warning.
void ResourceManager::UnloadPrefab(const std::string& path, bool includeAssetBundle) {
  if (_mode == Mode::Release) {
    UnloadAsset(path + ".prefab", engine::Prefab::StaticType(), includeAssetBundle);
  } else if (_mode == Mode::Debug) {
    UnloadAsset(path, engine::Prefab::StaticType(), includeAssetBundle);
  }
}

// ---- atlases and sprites -----------------------------------------------------------------

std::shared_ptr<engine::SpriteAtlas> ResourceManager::LoadSpriteAtlas(const std::string& name,
                                                                      bool isCached4ever) {
  // The cache key keeps the case of the name while the bundle path is lowered: for Icons the key
  // ends in Icons and the bundle in icons.spriteatlas.ab.
  const std::string key = _kAtlasPrefix + name;
  const std::string bundle = ToLower(key + ".spriteatlas" + ".ab");
  const engine::TypeId type = engine::SpriteAtlas::StaticType();
  RecordPtr record = FindPrimary(key);
  const bool secondary = !record && (record = FindSecondary(key));
  if (record) {
    if (record->Type() != type) {
      engine::Log::Error("WTF .. LoadedResource isn't match in function LoadSpriteAtlas");
      return nullptr;
    }
    LoadAssetBundle(bundle, isCached4ever);
    if (secondary) Secondary2Primary(key, record);
    Hit(record, isCached4ever);
    return engine::As<engine::SpriteAtlas>(record->Asset());
  }
  if (_mode == Mode::Release) {
    // Bundle records sit in the same primary cache as assets, under their bundle path. A bundle
    // found there gets its reference directly through Hit.
    RecordPtr b = FindPrimary(bundle);
    if (b) {
      Hit(b, isCached4ever);
    } else {
      b = LoadAssetBundle(bundle, isCached4ever);
    }
    record = AssetBundleLoader::instance().LoadAsset(b, name, type, isCached4ever);
  } else if (_mode == Mode::Debug) {
    record = ResourcesLoader::instance().Load(key, type, isCached4ever);
  }
  if (!record || IsNullResource(record)) {
    engine::Log::Warning("LoadSpriteAtlas:<" + name + "> from path:<" + key + "> failed");
    return nullptr;
  }
  PutPrimary(key, record);
  return engine::As<engine::SpriteAtlas>(record->Asset());
}

// The atlas counterpart of OnAssetLoaded, with the same yielding to a record cached meanwhile. A
// null record ends the request without a callback. The atlas is passed on without a type check,
// which is why LoadSpriteAsync tests it for null.
void ResourceManager::OnAtlasLoaded(const std::string& key, const RecordPtr& record,
                                    const AssetCallback<engine::SpriteAtlas>& onFinish) {
  if (IsNullResource(record)) return;
  RecordPtr cached = ReachedCache(key);
  if (!cached) {
    PutPrimary(key, record);
    cached = record;
  } else if (cached != record) {
    const bool flag = record->IsCached4ever();
    CollectImmediate(record, false);
    Hit(cached, flag);
  }
  if (onFinish) onFinish(engine::As<engine::SpriteAtlas>(cached->Asset()));
}

// Like LoadAssetAsync, this answers a cache hit before it returns and looks into the cache again
// once the bundle is there. It takes no failure callback, so a load that fails leaves onFinish
// uncalled.
void ResourceManager::LoadSpriteAtlasAsync(const std::string& name, bool isCached4ever,
                                           AssetCallback<engine::SpriteAtlas> onFinish) {
  const std::string key = _kAtlasPrefix + name;
  const std::string bundle = ToLower(key + ".spriteatlas" + ".ab");
  const engine::TypeId type = engine::SpriteAtlas::StaticType();
  RecordPtr hit = FindPrimary(key);
  const bool secondary = !hit && (hit = FindSecondary(key));
  if (hit) {
    LoadAssetBundleAsync(bundle, isCached4ever, nullptr);
    if (secondary) Secondary2Primary(key, hit);
    Hit(hit, isCached4ever);
    // The bundle path only labels the warning that is logged when the cached object is not an
    // atlas.
    OnLoadAssetFinish(bundle, engine::As<engine::SpriteAtlas>(hit->Asset()), type,
                      Erase(std::move(onFinish)));
    return;
  }
  std::weak_ptr<ResourceManager> self = weak_from_this();
  auto atlasLoaded = [self, key, onFinish](const RecordPtr& record) {
    if (auto m = self.lock()) m->OnAtlasLoaded(key, record, onFinish);
  };
  if (_mode == Mode::Release) {
    LoadAssetBundleAsync(
        bundle, isCached4ever,
        [self, key, name, type, isCached4ever, onFinish, atlasLoaded](const RecordPtr& b) {
          auto m = self.lock();
          if (!m) return;
          if (RecordPtr cached = m->ReachedCache(key)) {
            Hit(cached, isCached4ever);
            if (onFinish) onFinish(engine::As<engine::SpriteAtlas>(cached->Asset()));
            return;
          }
          TaskHost::Start(AssetBundleLoader::instance().LoadAssetAsync(b, name, type, isCached4ever,
                                                                       atlasLoaded));
        });
  } else if (_mode == Mode::Debug) {
    TaskHost::Start(ResourcesLoader::instance().LoadAsync(key, type, isCached4ever, atlasLoaded));
  }
}

std::shared_ptr<engine::Sprite> ResourceManager::LoadSprite(const std::string& path,
                                                            bool isCached4ever) {
  // For ui/icons/gold the folder ui/icons is tried as cache key and gold is the sprite. This finds
  // an atlas cached by LoadSpriteAtlas when the folder equals the prefix plus the atlas name.
  const std::string folder = GetSpriteAtlasPath(path);
  const std::string spriteName = AfterLastSlash(path);
  const std::string bundle = ToLower(folder + ".spriteatlas" + ".ab");
  RecordPtr record = FindPrimary(folder);
  const bool secondary = !record && (record = FindSecondary(folder));
  if (record) {
    LoadAssetBundle(bundle, isCached4ever);
    if (secondary) Secondary2Primary(folder, record);
    // The reference goes to the atlas record, as sprites have no record of their own.
    Hit(record, isCached4ever);
    auto atlas = engine::As<engine::SpriteAtlas>(record->Asset());
    if (!atlas) {
      engine::Log::Error("WTF .. LoadedResource isn't match in function LoadSprite");
      return nullptr;
    }
    return atlas->GetSprite(spriteName);
  }
  // On a miss only the last folder segment is used, and LoadSpriteAtlas puts its own prefix before
  // it; the rest of the folder plays no part.
  const std::string atlasName = GetSpriteAtlasName(path);
  auto atlas = LoadSpriteAtlas(atlasName, isCached4ever);
  if (!atlas) {
    engine::Log::Warning("GetSprite:<" + spriteName + "> from atlas:<" + atlasName +
                         "> failed, in function LoadSprite");
    return nullptr;
  }
  return atlas->GetSprite(spriteName);
}

// Splits the path as LoadSprite does. With the atlas cached, the sprite is delivered before the
// method returns; otherwise it is taken from the atlas when LoadSpriteAtlasAsync calls back.
void ResourceManager::LoadSpriteAsync(const std::string& path, bool isCached4ever,
                                      AssetCallback<engine::Sprite> onFinish) {
  const std::string folder = GetSpriteAtlasPath(path);
  const std::string spriteName = AfterLastSlash(path);
  const std::string bundle = ToLower(folder + ".spriteatlas" + ".ab");
  RecordPtr record = FindPrimary(folder);
  const bool secondary = !record && (record = FindSecondary(folder));
  if (record) {
    LoadAssetBundleAsync(bundle, isCached4ever, nullptr);
    if (secondary) Secondary2Primary(folder, record);
    Hit(record, isCached4ever);
    auto atlas = engine::As<engine::SpriteAtlas>(record->Asset());
    if (onFinish && atlas) onFinish(atlas->GetSprite(spriteName));
    return;
  }
  const std::string atlasName = GetSpriteAtlasName(path);
  LoadSpriteAtlasAsync(
      atlasName, isCached4ever,
      [spriteName, atlasName, onFinish](const std::shared_ptr<engine::SpriteAtlas>& atlas) {
        if (!atlas) {
          engine::Log::Warning("GetSprite:<" + spriteName + "> from atlas:<" + atlasName +
                               "> failed, in function LoadSpriteAsync");
          return;
        }
        if (onFinish) onFinish(atlas->GetSprite(spriteName));
      });
}

}  // namespace ResourceManagement
