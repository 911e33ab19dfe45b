// Built-in resources: the files under Resources/ of the application package, loaded by their
// path without extension ("UI/Main" finds "Resources/UI/Main.prefab"; the exact file name
// works too), typed by extension as bundle entries are. A path is refused (absent, with a
// logged error) when it could leave the folder. Loading the same file again gives the same
// object while it is alive. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "engine/core/AsyncOperation.h"
#include "engine/core/Object.h"

namespace engine {

class ResourceRequest;

class Resources {
 public:
  // Null when no file of that kind is there (nothing logged: a miss is an answer), or when it
  // cannot be decoded (logged). type: null or Object::StaticType() for any kind.
  static std::shared_ptr<Object> Load(const std::string& path, TypeId type = nullptr);
  template <class T>
  static std::shared_ptr<T> Load(const std::string& path) {
    return As<T>(Load(path, T::StaticType()));
  }
  // The file is read on the asset worker; the asset is finished when the request is polled.
  static std::shared_ptr<ResourceRequest> LoadAsync(const std::string& path, TypeId type = nullptr);
  // Destroys a loaded resource (holders see it dead) and forgets it; object templates are
  // left alone, as they may be instantiated from still.
  static void UnloadAsset(const std::shared_ptr<Object>& asset);
  // Forgets every loaded resource that nothing else holds.
  static void UnloadUnusedAssets();

  // The package-relative path ("Resources/...") a loaded resource came from, "" when none.
  static std::string PathOf(const Object& asset);
};

class ResourceRequest : public AsyncOperation {
 public:
  bool IsDone() const override;
  std::shared_ptr<Object> asset() const;

  struct State;
  explicit ResourceRequest(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
  mutable std::shared_ptr<Object> asset_;
  mutable bool finished_ = false;
};

// Installs the scene documents' asset resolver ({"$asset": path} in scenes, prefabs, materials
// and atlases): open bundles first, by the asset paths their entries carry, then built-in
// resources. Bundle opens and resource loads install it themselves; the composition root calls
// it at start so that the first scene can already name assets. Idempotent.
void InstallAssetResolver();

}  // namespace engine
