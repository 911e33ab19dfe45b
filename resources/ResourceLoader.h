// Loaders turn a name into a LoadedResource record. They hold no caches: caching, reference
// bookkeeping and unloading belong to the resource manager, which supplies every record
// (ResourceManager::GetLoadedResource). A returned frame task does nothing until the caller
// starts it on a frame-task host; it then calls onFinish (when given) on the main thread.
#pragma once

#include <string>

#include "engine/tasks/FrameTask.h"
#include "resources/LoadedResource.h"

namespace ResourceManagement {

class ResourceLoader {
 public:
  virtual ~ResourceLoader() = default;
  virtual RecordPtr Load(const std::string& name, bool isCached4ever) = 0;
  virtual RecordPtr Load(const std::string& name, engine::TypeId type, bool isCached4ever) = 0;
  virtual engine::FrameTask LoadAsync(std::string name, bool isCached4ever,
                                      LoadedCallback onFinish) = 0;
  virtual engine::FrameTask LoadAsync(std::string name, engine::TypeId type, bool isCached4ever,
                                      LoadedCallback onFinish) = 0;
};

// Opens bundle files (also the scrambled script-code bundles) and takes assets out of an open
// bundle. Names are full file paths, or the streaming location's "jar:file://PKG!/path" form.
class AssetBundleLoader final : public ResourceLoader {
 public:
  static AssetBundleLoader& instance();

  // The null resource when the bundle cannot be opened.
  RecordPtr Load(const std::string& name, bool isCached4ever) override;
  RecordPtr Load(const std::string& name, engine::TypeId type, bool isCached4ever) override;
  // Reads a script-code bundle (a plain file when isPers, else by blocking web request),
  // descrambles it with the code scramble byte and opens it from memory. Registered under
  // the bundle type with IsCached4ever set; the null resource when it does not open.
  RecordPtr LoadCode(const std::string& name, bool isPers);
  engine::FrameTask LoadAsync(std::string name, bool isCached4ever,
                              LoadedCallback onFinish) override;
  engine::FrameTask LoadAsync(std::string name, engine::TypeId type, bool isCached4ever,
                              LoadedCallback onFinish) override;

  // Takes the asset `name` (its name inside the bundle) out of the bundle `resource` holds.
  // The null resource when the bundle has no such asset; no record at all (null), with the
  // error "Load Fail  name :" + name, when `resource` holds no bundle.
  RecordPtr LoadAsset(const RecordPtr& resource, const std::string& name, bool isCached4ever);
  RecordPtr LoadAsset(const RecordPtr& resource, const std::string& name, engine::TypeId type,
                      bool isCached4ever);
  // Async forms; on a resource without a bundle they log as above and end after one frame
  // without calling onFinish.
  engine::FrameTask LoadAssetAsync(RecordPtr resource, std::string name, bool isCached4ever,
                                   LoadedCallback onFinish);
  engine::FrameTask LoadAssetAsync(RecordPtr resource, std::string name, engine::TypeId type,
                                   bool isCached4ever, LoadedCallback onFinish);

 private:
  AssetBundleLoader() = default;
};

// Reads the engine's built-in resources (the package's Resources/), used in the manager's
// debug mode.
class ResourcesLoader final : public ResourceLoader {
 public:
  static ResourcesLoader& instance();

  RecordPtr Load(const std::string& name, bool isCached4ever) override;
  RecordPtr Load(const std::string& name, engine::TypeId type, bool isCached4ever) override;
  engine::FrameTask LoadAsync(std::string name, bool isCached4ever,
                              LoadedCallback onFinish) override;
  engine::FrameTask LoadAsync(std::string name, engine::TypeId type, bool isCached4ever,
                              LoadedCallback onFinish) override;

 private:
  ResourcesLoader() = default;
};

}  // namespace ResourceManagement
