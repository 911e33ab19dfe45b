// Asset bundles: zip archives whose entries are assets, typed by extension (".png"/".jpg"
// texture, ".wav"/".ogg" audio clip, ".mat" material, ".prefab" object template,
// ".spriteatlas" atlas, ".ttf"/".otf"/".ttc"/".otc" font, "AssetBundleManifest" the platform
// manifest, anything else a text asset). An asset is found by its entry name, its file name, or
// either without the extension; with a type, only entries of that kind count. An entry may carry
// its asset path in the content tree as its zip comment, which is how references between bundles
// ({"$asset": "Textures/Icons/Star.png"}) find it.
//
// Opening checks the whole archive first: a damaged, truncated or non-zip file, an entry with
// an absolute or ".." path, a duplicated or encrypted entry is refused with an error in the log
// and a null result, before anything is read. Entries are read and decoded on first load and
// kept: loading the same asset again gives the same object.
//
// Async forms run the archive work (open and checks, entry reads, image decoding) on one
// asset worker thread; the request is polled on the main thread, where the asset objects are
// finished (documents that name other assets or component types are read there). Several
// opens of one file are independent archives: unloading one never touches the other.
//
// Unload(false) closes the archive and leaves loaded assets alive; Unload(true) destroys them
// too, so every holder sees them dead. Main thread only, except where a comment says so.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/AsyncOperation.h"
#include "engine/core/Object.h"

namespace engine {

class AssetBundleCreateRequest;
class AssetBundleRequest;

namespace assets_detail {
struct Archive;
struct PendingAsset;
}  // namespace assets_detail

class AssetBundle : public Object {
  KEEL_OBJECT(AssetBundle, Object)

 public:
  // Null (with a logged error) when the file cannot be read or is no valid bundle. `path` is
  // a plain path, "file://" + path, or "jar:file://PKG!/entry" for an entry of an application
  // package (the streaming location of a zip package), which is read into memory.
  static std::shared_ptr<AssetBundle> LoadFromFile(const std::string& path);
  static std::shared_ptr<AssetBundle> LoadFromMemory(std::string bytes);
  // Always a request; its bundle is null when the open failed (the error is logged).
  static std::shared_ptr<AssetBundleCreateRequest> LoadFromFileAsync(const std::string& path);
  static std::shared_ptr<AssetBundleCreateRequest> LoadFromMemoryAsync(std::string bytes);

  // Bundles opened and not yet unloaded.
  static std::vector<std::shared_ptr<AssetBundle>> GetAllLoadedAssetBundles();
  // Archives the current game opened successfully since it started; tests count opens with it.
  static int64_t OpenCount();
  // Jobs queued or running on the asset worker (opens, reads, decodes), for diagnostics and
  // for tests that wait until no load is in flight.
  static int PendingOperations();

  // Tests: while a hold lives, the asset worker starts no further job (later ones queue behind
  // it), so that a load requested meanwhile is certainly still in flight when the test makes
  // its next request. The hold counts as a pending operation until it is released.
  class WorkerHold {
   public:
    WorkerHold();
    ~WorkerHold();  // releases
    WorkerHold(const WorkerHold&) = delete;
    WorkerHold& operator=(const WorkerHold&) = delete;

    struct Gate;

   private:
    std::shared_ptr<Gate> gate_;
  };

  ~AssetBundle() override;

  // Null (type: null or Object::StaticType() for any kind) when there is no such asset, it
  // cannot be decoded (logged), or the bundle is unloaded.
  std::shared_ptr<Object> LoadAsset(const std::string& name, TypeId type = nullptr);
  template <class T>
  std::shared_ptr<T> LoadAsset(const std::string& name) {
    return As<T>(LoadAsset(name, T::StaticType()));
  }
  // Always a request; its asset is null on failure.
  std::shared_ptr<AssetBundleRequest> LoadAssetAsync(const std::string& name,
                                                     TypeId type = nullptr);
  // Every asset of the bundle (of `type`, when given), in entry order.
  std::vector<std::shared_ptr<Object>> LoadAllAssets(TypeId type = nullptr);

  bool Contains(const std::string& name) const;
  // Entry names, in archive order.
  std::vector<std::string> GetAllAssetNames() const;
  // The file it was opened from ("" for memory bundles).
  const std::string& SourcePath() const { return sourcePath_; }

  void Unload(bool unloadAllLoadedObjects);
  // Unload(true).
  void Destroy() override;

  // Internal: asset references between bundles.
  std::shared_ptr<Object> LoadAssetByPath(const std::string& assetPath, TypeId type);
  std::string PathOfLoaded(const Object& asset) const;

 private:
  AssetBundle() = default;

  friend class AssetBundleCreateRequest;
  friend class AssetBundleRequest;
  friend struct assets_detail::PendingAsset;

  struct Entry {
    std::string name;       // as in the archive
    std::string assetPath;  // from the entry comment, "" when none
    TypeId kind = nullptr;
    uint64_t index = 0;
    std::shared_ptr<Object> loaded;  // once loaded
  };

  static std::shared_ptr<AssetBundle> Adopt(std::shared_ptr<assets_detail::Archive> archive,
                                            std::string sourcePath);
  int FindEntry(const std::string& name, TypeId type) const;
  // Finishes a loaded entry on the main thread from its bytes (or a pre-decoded object).
  std::shared_ptr<Object> Finish(int entry, std::shared_ptr<Object> decoded,
                                 const std::string* bytes, const std::string& error);
  std::shared_ptr<Object> LoadEntry(int entry);

  std::shared_ptr<assets_detail::Archive> archive_;
  std::string sourcePath_;
  std::vector<Entry> entries_;
  std::map<std::string, int> byAssetPath_;  // lower-cased asset path -> entry
  // Lower-cased entry name, file name and both without extension -> entries, in entry order;
  // a lookup then checks only the few entries whose names can match.
  std::unordered_map<std::string, std::vector<int>> byName_;
  bool unloaded_ = false;
};

// The async open. IsDone() turns true in a poll after the worker has finished; the bundle is
// made then, on the main thread.
class AssetBundleCreateRequest : public AsyncOperation {
 public:
  bool IsDone() const override;
  // Null until done, and when the open failed.
  std::shared_ptr<AssetBundle> assetBundle() const;

  struct State;
  explicit AssetBundleCreateRequest(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
  mutable std::shared_ptr<AssetBundle> bundle_;
  mutable bool finished_ = false;
};

// The async asset load.
class AssetBundleRequest : public AsyncOperation {
 public:
  bool IsDone() const override;
  std::shared_ptr<Object> asset() const;

  explicit AssetBundleRequest(std::shared_ptr<assets_detail::PendingAsset> pending)
      : pending_(std::move(pending)) {}

 private:
  std::shared_ptr<assets_detail::PendingAsset> pending_;
  mutable std::shared_ptr<Object> asset_;
  mutable bool finished_ = false;
};

}  // namespace engine
