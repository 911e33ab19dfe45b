/*
 * Keeps the table of component types that documents look up by name or by type. The name map owns
 * the entries; the type map and the references handed out point at them, so an entry must outlive
 * both. Access goes through Reg(), which picks the current game's table. The asset functions
 * forward to two hooks that stay empty until SetAssetResolver stores them.
 */
#include "engine/scene/TypeRegistry.h"

#include <map>
#include <memory>

#include "engine/core/GameContext.h"
#include "engine/core/Log.h"

namespace engine {
namespace {

struct Registry {
  std::map<std::string, std::unique_ptr<TypeEntry>, std::less<>> byName;
  std::unordered_map<TypeId, TypeEntry*> byType;
  TypeRegistry::AssetResolver resolver;
  TypeRegistry::AssetPathOf pathOf;
};

// Each game registers the types its scenes may name (the composition root does it once per
// game), so two games never share or race on the table.
Registry& Reg() {
  return GameSlot<Registry>();
}

}  // namespace

// A known name returns its existing entry and ignores the type and factory given here. Entries sit
// behind a unique_ptr, so growth of either map leaves their addresses unchanged.
TypeEntry& TypeRegistry::Add(const std::string& name, TypeId type,
                             std::function<std::shared_ptr<Component>()> factory) {
  auto& r = Reg();
  auto it = r.byName.find(name);
  if (it != r.byName.end()) return *it->second;
  auto e = std::make_unique<TypeEntry>();
  e->name = name;
  e->type = type;
  e->factory = std::move(factory);
  TypeEntry& ref = *e;
  // Must run before the move below empties e. emplace keeps an existing row, so a type added under
  // two names is found by type as the first.
  r.byType.emplace(type, e.get());
  r.byName.emplace(name, std::move(e));
  return ref;
}

const TypeEntry* TypeRegistry::Find(const std::string& name) {
  auto& r = Reg();
  auto it = r.byName.find(name);
  return it == r.byName.end() ? nullptr : it->second.get();
}

const TypeEntry* TypeRegistry::Find(TypeId type) {
  auto& r = Reg();
  auto it = r.byType.find(type);
  return it == r.byType.end() ? nullptr : it->second;
}

std::vector<const TypeEntry*> TypeRegistry::Chain(TypeId type) {
  std::vector<const TypeEntry*> out;
  // An unregistered type is skipped and does not end the walk, so registered bases beyond it are
  // still found.
  for (TypeId t = type; t; t = t->base) {
    if (const TypeEntry* e = Find(t)) out.push_back(e);
  }
  return out;
}

std::vector<std::string> TypeRegistry::Names() {
  std::vector<std::string> out;
  for (auto& [k, v] : Reg().byName) out.push_back(k);
  return out;
}

void TypeRegistry::SetAssetResolver(AssetResolver resolver, AssetPathOf pathOf) {
  Reg().resolver = std::move(resolver);
  Reg().pathOf = std::move(pathOf);
}

std::shared_ptr<Object> TypeRegistry::ResolveAsset(const std::string& path, TypeId type) {
  auto& r = Reg();
  if (!r.resolver) {
    Log::Warning("asset reference '" + path + "' cannot be resolved: no asset layer is installed");
    return nullptr;
  }
  return r.resolver(path, type);
}

std::string TypeRegistry::AssetPath(const Object& asset) {
  auto& r = Reg();
  return r.pathOf ? r.pathOf(asset) : std::string();
}

}  // namespace engine
