#include "lua/Lifetime.h"

#include "engine/scene/Scene.h"
#include "engine/scene/World.h"

namespace lua {

uint64_t Lifetime<engine::Scene>::Stamp(const engine::Scene& scene) {
  return static_cast<uint64_t>(static_cast<int64_t>(scene.Handle()));
}

bool Lifetime<engine::Scene>::Alive(const engine::Scene* scene, uint64_t stamp) {
  engine::World* world = engine::World::Current();
  if (!world || !scene) return false;
  // Only a pointer found among the world's scenes may be read.
  if (world->KeepScene() == scene) return Stamp(*scene) == stamp;
  for (const auto& s : world->Scenes()) {
    if (s.get() == scene) return Stamp(*scene) == stamp;
  }
  return false;
}

}  // namespace lua
