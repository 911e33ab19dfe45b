/*
 * Fills, empties and compares the resource manager's records, and hands out the per-game record
 * that means "not loaded". Reset and Empty reuse a record in place, and neither touches
 * _secondaryKey, which is left to the manager.
 */
#include "resources/LoadedResource.h"

#include <cmath>

#include "engine/core/GameContext.h"
#include "engine/player/Time.h"

namespace ResourceManagement {

float RealtimeNow() {
  return static_cast<float>(engine::Time::realtimeSinceStartup());
}

LoadedResource::LoadedResource() = default;

LoadedResource::LoadedResource(std::string name, engine::TypeId type,
                               std::shared_ptr<engine::Object> asset, bool isCached4ever) {
  Reset(std::move(name), type, std::move(asset), isCached4ever);
}

LoadedResource::~LoadedResource() = default;

std::shared_ptr<engine::Object> LoadedResource::Asset() const {
  return _hasAssets && !_assets.empty() ? _assets.front() : nullptr;
}

void LoadedResource::Reset(std::string name, engine::TypeId type,
                           std::shared_ptr<engine::Object> asset, bool isCached4ever) {
  _name = std::move(name);
  _type = type;
  // Taken before the move below, after which `asset` is null and could no longer tell whether the
  // timestamp should be set.
  const bool present = asset != nullptr;
  _assets.clear();
  _hasAssets = present;
  if (present) _assets.push_back(std::move(asset));
  _refCount = 1;
  isCached4ever_ = isCached4ever;
  isReserved_ = false;
  if (present) _timestamp = RealtimeNow();
}

int32_t LoadedResource::CompareTo(const LoadedResource& other) const {
  const float d = _timestamp - other._timestamp;
  // Load times 2.0 and 2.00005 compare equal, 2.5 against 2.0 gives 1.
  if (std::fabs(d) < 0.0001f) return 0;
  return d < 0 ? -1 : 1;
}

void LoadedResource::Empty() {
  _name.clear();
  _type = nullptr;
  _assets.clear();
  _hasAssets = false;
  // One, as after Reset, whereas a default-constructed record starts at zero.
  _refCount = 1;
  isCached4ever_ = false;
  isReserved_ = false;
}

namespace {
// One per game: the record is a sentinel compared by identity, but scripts may still count
// references on it, and two games must not share that count.
struct NullRecord {
  std::shared_ptr<LoadedResource> record;
};
}  // namespace

const std::shared_ptr<LoadedResource>& NullLoadedResource::instance() {
  NullRecord& slot = engine::GameSlot<NullRecord>();
  // The constructor is private, so make_shared could not call it; this member function can.
  if (!slot.record) slot.record.reset(new NullLoadedResource());
  return slot.record;
}

}  // namespace ResourceManagement
