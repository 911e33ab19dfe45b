// Thin wrappers only: argument conversion and errors are the binder's; behaviour lives in the
// classes themselves.
#include "resources/LuaExports.h"

#include "engine/assets/AssetBundle.h"
#include "engine/assets/AudioClip.h"
#include "engine/assets/Material.h"
#include "engine/assets/Shader.h"
#include "engine/assets/Sprite.h"
#include "engine/assets/SpriteAtlas.h"
#include "engine/assets/TextAsset.h"
#include "engine/assets/Texture2D.h"
#include "engine/core/Errors.h"
#include "engine/scene/Prefab.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/Transform.h"
#include "host/config/KeyPair.h"
#include "lua/Class.h"
#include "resources/AssetTypes.h"
#include "resources/ResourceManager.h"
#include "resources/sg/ResourceManager.h"

namespace {

using ResourceManagement::LoadedResource;
using ResourceManagement::NullLoadedResource;
using ResourceManagement::RecordPtr;
using RM = ResourceManagement::ResourceManager;

// The shape a script's completion function arrives in. A default-built one is empty and must be
// tested before it is called, because calling an empty std::function throws.
template <class T>
using Cb = std::function<void(const std::shared_ptr<T>&)>;

// A record that was emptied for the free list has a null type, which scripts read as an empty
// string.
std::string TypeName(engine::TypeId t) {
  return t ? t->name : "";
}

// Turns the null of an unknown name into an error the script sees at its own call, so no null type
// reaches the loaders or the manager.
engine::TypeId TypeArg(const std::string& name) {
  engine::TypeId t = ResourceManagement::AssetTypeByName(name);
  if (!t) throw engine::ArgumentError("unknown asset type: " + name);
  return t;
}

}  // namespace

// The game's pool manager outlives its scripts (it ends with the game, after the script part).
template <>
struct lua::Lifetime<SG::ResourceManager> : lua::OutlivesTheScripts {};

// Member pointers are registered directly where the signature suits a script; a lambda stands
// where an overload must be picked or a value converted. Each class names engine::Object as its
// base, which is why Engine.Object has to be registered earlier.
void RegisterAssetExports(lua::State& s) {
  // LoadAsset is registered twice, with and without a type name. In the typed form TypeArg runs
  // first, so an unknown name throws before the bundle is asked.
  lua::Class<engine::AssetBundle, engine::Object>(s, "Engine.AssetBundle")
      .Method("Contains", &engine::AssetBundle::Contains)
      .Method("GetAllAssetNames", &engine::AssetBundle::GetAllAssetNames)
      .Method("LoadAsset",
              [](engine::AssetBundle& b, const std::string& name) { return b.LoadAsset(name); })
      .Method("LoadAsset", [](engine::AssetBundle& b, const std::string& name,
                              const std::string& type) { return b.LoadAsset(name, TypeArg(type)); })
      .Method("Unload", &engine::AssetBundle::Unload);
  lua::Class<engine::Texture2D, engine::Object>(s, "Engine.Texture2D")
      .Property("width", &engine::Texture2D::Width)
      .Property("height", &engine::Texture2D::Height)
      .Method("EncodeToPNG", [](const engine::Texture2D& t) {
        // PNG data is binary, so it leaves as a byte vector like the other binary values here, not
        // as the std::string the encoder returns.
        const std::string png = t.EncodeToPNG();
        return std::vector<uint8_t>(png.begin(), png.end());
      });
  // Width and height come from the sprite's rectangle, not from its texture: a 32 by 16 sprite on
  // a 1024 by 1024 sheet reports 32 and 16.
  lua::Class<engine::Sprite, engine::Object>(s, "Engine.Sprite")
      .Property("texture", [](const engine::Sprite& sp) { return sp.Texture(); })
      .Property("width", [](const engine::Sprite& sp) { return sp.TextureRect().width; })
      .Property("height", [](const engine::Sprite& sp) { return sp.TextureRect().height; })
      .Property("pixelsPerUnit", &engine::Sprite::PixelsPerUnit);
  lua::Class<engine::SpriteAtlas, engine::Object>(s, "Engine.SpriteAtlas")
      .Property("spriteCount", &engine::SpriteAtlas::SpriteCount)
      .Method("GetSprite", &engine::SpriteAtlas::GetSprite);
  // No constructor is offered: a script gets a shader by name through Find or from a material's
  // shader property.
  lua::Class<engine::Shader, engine::Object>(s, "Engine.Shader")
      .Static("Find", &engine::Shader::Find);
  lua::Class<engine::Material, engine::Object>(s, "Engine.Material")
      .Property("shader", [](const engine::Material& m) { return m.GetShader(); })
      .Method("HasProperty", &engine::Material::HasProperty)
      .Method("GetFloat", &engine::Material::GetFloat)
      .Method("SetFloat", &engine::Material::SetFloat)
      .Method("GetTexture", &engine::Material::GetTexture);
  lua::Class<engine::AudioClip, engine::Object>(s, "Engine.AudioClip")
      .Property("length", &engine::AudioClip::Length)
      .Property("frequency", &engine::AudioClip::Frequency)
      .Property("channels", &engine::AudioClip::Channels)
      .Property("samples", &engine::AudioClip::Samples);
  lua::Class<engine::TextAsset, engine::Object>(s, "Engine.TextAsset")
      .Property("text", [](const engine::TextAsset& t) { return t.Text(); })
      .Property("bytes", [](const engine::TextAsset& t) {
        // The two iterators come from separate calls, so this relies on Bytes() returning a
        // reference and not a fresh copy. Each read of the property copies the whole content; a
        // script that loops over it should keep the result in a local.
        return std::vector<uint8_t>(t.Bytes().begin(), t.Bytes().end());
      });
  // Without members of its own, this gives scripts a typed handle to receive from LoadPrefab and
  // pass on.
  lua::Class<engine::Prefab, engine::Object>(s, "Engine.Prefab");
}

void RegisterResourcesExports(lua::State& s) {
  // The asset classes come first because the manager's loads below hand them out. A state set up
  // through this function needs no separate call for them.
  RegisterAssetExports(s);

  // The setters take their vector by value and move it in, so the pair does not share storage with
  // the caller's bytes. The two sizes are exported so that scripts need not repeat them as
  // literals.
  lua::Class<KeyPair>(s, "KeyPair")
      .Constructor<>()
      .Property(
          "Key", [](const KeyPair& k) { return k.Key(); },
          [](KeyPair& k, std::vector<uint8_t> v) { k.SetKey(std::move(v)); })
      .Property(
          "IV", [](const KeyPair& k) { return k.IV(); },
          [](KeyPair& k, std::vector<uint8_t> v) { k.SetIV(std::move(v)); })
      .Constant("kKeySize", static_cast<int>(KeyPair::kKeySize))
      .Constant("kIvSize", static_cast<int>(KeyPair::kIvSize));

  // Scripts work on the manager's live records, and no constructor is registered for them.
  // RefCount can only be read, but AddReference and ReleaseReference change it unchecked, so a
  // script must pair its calls.
  lua::Class<LoadedResource>(s, "ResourceManagement.LoadedResource")
      .Property("Name", [](const LoadedResource& r) { return r.Name(); })
      .Property("Type", [](const LoadedResource& r) { return TypeName(r.Type()); })
      .Property("Assets",
                [](const LoadedResource& r)
                    -> std::optional<std::vector<std::shared_ptr<engine::Object>>> {
                  // No value at all, rather than an empty array, marks a record without assets.
                  // Otherwise the vector is copied, and its shared pointers keep the object alive
                  // even if the record is recycled meanwhile.
                  if (!r.Assets()) return std::nullopt;
                  return *r.Assets();
                })
      .Property("RefCount", &LoadedResource::RefCount)
      .Property("IsCached4ever", &LoadedResource::IsCached4ever, &LoadedResource::SetIsCached4ever)
      .Property("IsReserved", &LoadedResource::IsReserved, &LoadedResource::SetIsReserved)
      .Method("AddReference", &LoadedResource::AddReference)
      .Method("ReleaseReference", &LoadedResource::ReleaseReference)
      .Method("CompareTo", [](const LoadedResource& a, const RecordPtr& b) {
        // CompareTo takes a reference, so a missing argument has to be caught before the
        // dereference.
        if (!b) throw engine::ArgumentNullError("obj cannot be null.");
        return a.CompareTo(*b);
      });
  // Returns the same pointer that failed loads return in this game, so a script can tell a failed
  // load by comparing with it.
  lua::Class<NullLoadedResource, LoadedResource>(s, "ResourceManagement.NullLoadedResource")
      .StaticProperty("instance", [] { return NullLoadedResource::instance(); });

  // The manager is handed over as a shared pointer made from the reference. That requires the
  // instance to be owned by a shared_ptr already; otherwise shared_from_this throws. Loads whose
  // last arguments are omitted use isCached4ever = false, and the asynchronous ones an empty
  // callback.
  lua::Class<RM>(s, "ResourceManagement.ResourceManager")
      .StaticProperty("instance", [] { return RM::instance().shared_from_this(); })
      .StaticProperty(
          "folderResource",
          [] {
            std::vector<std::string> names;
            for (engine::TypeId t : RM::folderResource()) names.push_back(TypeName(t));
            return names;
          },
          [](std::vector<std::string> names) {
            // The new list is completed before it replaces the old one. If a script assigns
            // {"Texture2D", "Nope"}, TypeArg throws on the second name and the previous list stays
            // as it was.
            std::vector<engine::TypeId> types;
            for (const auto& n : names) types.push_back(TypeArg(n));
            RM::folderResource() = std::move(types);
          })
      .Method("SetPaths", &RM::SetPaths)
      .Method("SetCacheCapacity", &RM::SetCacheCapacity)
      .Method("LoadManifest", &RM::LoadManifest)
      .Method("GetLoadedResource",
              [](RM& m, const std::string& name, const std::string& type,
                 const std::shared_ptr<engine::Object>& asset, bool isCached4ever) {
                return m.GetLoadedResource(name, TypeArg(type), asset, isCached4ever);
              })
      .Method(
          "LoadAssetBundle",
          [](RM& m, const std::string& path, bool c) { return m.LoadAssetBundle(path, c); },
          lua::Defaults(false))
      .Method(
          "LoadAssetBundleAsync",
          [](RM& m, const std::string& path, bool c, Cb<LoadedResource> onFinish) {
            // Wrapped so that the manager receives a callable function even when the script gave
            // none; the test for an empty one happens when the load finishes.
            m.LoadAssetBundleAsync(path, c, [onFinish](const RecordPtr& r) {
              if (onFinish) onFinish(r);
            });
          },
          lua::Defaults(false, Cb<LoadedResource>{}))
      .Method("UnloadAssetBundle", &RM::UnloadAssetBundle)
      .Method("SetKeys",
              [](RM& m, std::vector<KeyPair> keys) {
                // The keys move into a new shared vector, so the manager holds its own set. In the
                // other direction get_Item returns a copy of one pair: changing it does not alter
                // the manager's keys, and a script has to call SetKeys again for that.
                m.SetKeys(std::make_shared<std::vector<KeyPair>>(std::move(keys)));
              })
      .Property("KeyCount", &RM::KeyCount)
      .Method("get_Item", [](RM& m, int index) { return KeyPair(m[index]); })
      .Method("LoadMaterial", &RM::LoadMaterial, lua::Defaults(false))
      .Method("LoadMaterialAsync", &RM::LoadMaterialAsync,
              lua::Defaults(false, Cb<engine::Material>{}))
      .Method("LoadAudioClip", &RM::LoadAudioClip, lua::Defaults(false))
      .Method("LoadAudioClipAsync", &RM::LoadAudioClipAsync,
              lua::Defaults(false, Cb<engine::AudioClip>{}))
      .Method("LoadTexture", &RM::LoadTexture, lua::Defaults(false))
      .Method("LoadTextureAsync", &RM::LoadTextureAsync,
              lua::Defaults(false, Cb<engine::Texture2D>{}))
      .Method("LoadTextAssetAsync", &RM::LoadTextAssetAsync,
              lua::Defaults(false, Cb<engine::TextAsset>{}))
      .Method("LoadPrefab", &RM::LoadPrefab, lua::Defaults(false))
      .Method(
          "LoadPrefabAsync",
          [](RM& m, const std::string& path, bool c, Cb<engine::Prefab> onFinish) {
            // Unlike LoadAssetBundleAsync above, this passes an omitted callback on as an empty
            // function, as the other typed loads do.
            m.LoadPrefabAsync(path, c, std::move(onFinish));
          },
          lua::Defaults(false, Cb<engine::Prefab>{}))
      .Method("LoadSpriteAtlas", &RM::LoadSpriteAtlas, lua::Defaults(false))
      .Method("LoadSpriteAtlasAsync", &RM::LoadSpriteAtlasAsync,
              lua::Defaults(false, Cb<engine::SpriteAtlas>{}))
      .Method("LoadSprite", &RM::LoadSprite, lua::Defaults(false))
      .Method("LoadSpriteAsync", &RM::LoadSpriteAsync, lua::Defaults(false, Cb<engine::Sprite>{}))
      .Method("UnloadPrefab", &RM::UnloadPrefab, lua::Defaults(true));

  // The defaults below differ: InitPool grows by DOUBLE and InitPoolAsync by INCREMENT. A script
  // that switches from one to the other changes how its pool grows unless it passes the type
  // itself.
  lua::Enum<SG::PoolInflationType>(s, "SG.PoolInflationType")
      .Value("INCREMENT", SG::PoolInflationType::INCREMENT)
      .Value("DOUBLE", SG::PoolInflationType::DOUBLE);
  // The factory makes a separate, shared pool manager, while Instance gives a bare pointer to the
  // game's own. The bare pointer is sound only because of the Lifetime specialisation above, which
  // must stay ahead of this first use. Collect has two overloads, so each needs a cast to choose
  // the member pointer.
  lua::Class<SG::ResourceManager>(s, "SG.ResourceManager")
      .Factory([] { return std::make_shared<SG::ResourceManager>(); })
      .StaticProperty("Instance", [] { return &SG::ResourceManager::Instance(); })
      .Method("InitIncreamentPool", &SG::ResourceManager::InitIncreamentPool)
      .Method("InitPool", &SG::ResourceManager::InitPool,
              lua::Defaults(SG::PoolInflationType::DOUBLE))
      .Method("InitPoolAsync", &SG::ResourceManager::InitPoolAsync,
              lua::Defaults(std::function<void()>{}, SG::PoolInflationType::INCREMENT))
      .Method("GetObjectFromPool", &SG::ResourceManager::GetObjectFromPool, lua::Defaults(true, 0))
      .Method("GetObjectFromPoolAsync", &SG::ResourceManager::GetObjectFromPoolAsync,
              lua::Defaults(true, 0,
                            std::function<void(const std::shared_ptr<engine::SceneObject>&)>{}))
      .Method(
          "Collect",
          static_cast<bool (SG::ResourceManager::*)(const std::shared_ptr<engine::SceneObject>&)>(
              &SG::ResourceManager::Collect))
      .Method("Collect", static_cast<bool (SG::ResourceManager::*)(engine::Transform*)>(
                             &SG::ResourceManager::Collect));
}
