// LoadedResource: one record of the resource manager. It names one loaded engine object (a
// bundle, or one asset taken out of a bundle or out of the built-in resources), the type it
// was registered under, how many holders it has and when it last received an object.
//
// Records are owned by the resource manager and recycled through its free list: a holder
// must not keep a record after releasing it, because the same record may come back holding
// something else. The one NullLoadedResource::instance() means "not loaded"; callers compare
// results with it by identity.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Object.h"

namespace ResourceManagement {

class LoadedResource {
 public:
  // Name "", no type, no assets, count 0, both flags false.
  LoadedResource();
  LoadedResource(std::string name, engine::TypeId type, std::shared_ptr<engine::Object> asset,
                 bool isCached4ever);
  virtual ~LoadedResource();
  LoadedResource(const LoadedResource&) = delete;
  LoadedResource& operator=(const LoadedResource&) = delete;

  // Never unloaded while set; every load request that hits the record overwrites it with the
  // request's own flag.
  bool IsCached4ever() const { return isCached4ever_; }
  void SetIsCached4ever(bool v) { isCached4ever_ = v; }
  // An eviction pass has put this record back into the cache queue once already.
  bool IsReserved() const { return isReserved_; }
  void SetIsReserved(bool v) { isReserved_ = v; }

  const std::string& Name() const { return _name; }
  engine::TypeId Type() const { return _type; }
  // The one-element array of the loaded object, or null when the record has none.
  const std::vector<std::shared_ptr<engine::Object>>* Assets() const {
    return _hasAssets ? &_assets : nullptr;
  }
  // The first asset (null when there is none).
  std::shared_ptr<engine::Object> Asset() const;
  int32_t RefCount() const { return _refCount; }
  float Timestamp() const { return _timestamp; }

  // Makes the record hold `asset` (or nothing) under `name` and `type`, with count 1 and the
  // flags given; the timestamp moves to now only when an asset is given.
  void Reset(std::string name, engine::TypeId type, std::shared_ptr<engine::Object> asset,
             bool isCached4ever);
  // Count + 1 / - 1, unchecked: the count may reach zero or below.
  void AddReference() { ++_refCount; }
  void ReleaseReference() { --_refCount; }
  // -1, 0 or +1 by load time; times closer than 0.0001 s compare equal.
  int32_t CompareTo(const LoadedResource& other) const;

  // Empties the record for the free list (name "", no type, no assets, count 1, flags clear);
  // the timestamp stays.
  void Empty();

  // Tests move load times by hand.
  void SetTimestampForTests(float t) { _timestamp = t; }

 private:
  friend class ResourceManager;

  bool isCached4ever_ = false;
  bool isReserved_ = false;
  std::string _name;
  engine::TypeId _type = nullptr;
  std::vector<std::shared_ptr<engine::Object>> _assets;
  bool _hasAssets = false;
  int32_t _refCount = 0;
  float _timestamp = 0;
  // The manager's key of this record while it waits in the secondary cache, so that eviction
  // finds its entry without a search.
  std::string _secondaryKey;
};

class NullLoadedResource final : public LoadedResource {
 public:
  // The current game's one instance, created on first use.
  static const std::shared_ptr<LoadedResource>& instance();

 private:
  NullLoadedResource() = default;
};

using RecordPtr = std::shared_ptr<LoadedResource>;
// onFinish of a load: receives the record (the null resource included).
using LoadedCallback = std::function<void(const RecordPtr&)>;

inline bool IsNullResource(const RecordPtr& r) {
  return r == NullLoadedResource::instance();
}

// Seconds of real (unscaled) time since start, as records stamp it.
float RealtimeNow();

}  // namespace ResourceManagement
