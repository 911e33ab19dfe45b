// Component types by name, so that scenes and prefabs (JSON) can create them, set their
// fields and deliver named messages to them. Each subsystem registers its types in one
// Register<Subsystem>Types() function that the composition root calls once per game (the table
// belongs to the current game, engine/core/GameContext.h); registering the same name twice
// keeps the first registration, fields and messages included.
//
//   engine::TypeRegistry::Register<Spinner>("Spinner")
//       .Fields(kSpinnerMembers)                  // needs engine/scene/Fields.h
//       .Field("target", &Spinner::target)        // a member scripts do not see
//       .Message("Stop", &Spinner::Stop);
//
// Members that scripts reach too are described once next to their class (Members.h) and come
// here as Fields; Field adds one that only documents know.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/scene/Component.h"
#include "engine/scene/Members.h"
#include "engine/scene/Messages.h"

namespace engine {

class LoadContext;
class SaveContext;

struct FieldInfo {
  std::string name;
  std::function<void(Component&, const nlohmann::json&, LoadContext&)> read;
  std::function<void(const Component&, nlohmann::json&, SaveContext&)> write;
  // For reference fields: drops what the field holds. A destroyed component lets go of the
  // objects its serialised references keep, so that references back to itself or its own
  // object cannot keep a dead tree alive.
  std::function<void(Component&)> release;
};

struct TypeEntry {
  std::string name;
  TypeId type = nullptr;
  std::function<std::shared_ptr<Component>()> factory;
  std::vector<FieldInfo> fields;
  std::unordered_map<std::string, std::function<void(Component&, const MessageArg&)>> messages;
};

template <class T>
class TypeBuilder {
 public:
  explicit TypeBuilder(TypeEntry& e) : entry_(e) {}
  // A builder for a name registered already: what it is given is dropped.
  TypeBuilder() : discard_(std::make_shared<TypeEntry>()), entry_(*discard_) {}
  // Defined in engine/scene/Fields.h (it needs the JSON library).
  template <class M>
  TypeBuilder& Field(std::string name, M T::*member);
  // A field for each member of the list, in its order; B is T or a base of T.
  template <class B, class... M>
  TypeBuilder& Fields(const MemberList<B, M...>& members);

  TypeBuilder& Message(std::string name, void (T::*fn)()) {
    entry_.messages[std::move(name)] = [fn](Component& c, const MessageArg&) {
      (static_cast<T&>(c).*fn)();
    };
    return *this;
  }
  TypeBuilder& Message(std::string name, void (T::*fn)(const MessageArg&)) {
    entry_.messages[std::move(name)] = [fn](Component& c, const MessageArg& a) {
      (static_cast<T&>(c).*fn)(a);
    };
    return *this;
  }
  TypeBuilder& Message(std::string name, void (T::*fn)(double)) {
    entry_.messages[std::move(name)] = [fn](Component& c, const MessageArg& a) {
      (static_cast<T&>(c).*fn)(MessageNumber(a));
    };
    return *this;
  }
  TypeBuilder& Message(std::string name, void (T::*fn)(float)) {
    entry_.messages[std::move(name)] = [fn](Component& c, const MessageArg& a) {
      (static_cast<T&>(c).*fn)(static_cast<float>(MessageNumber(a)));
    };
    return *this;
  }
  TypeBuilder& Message(std::string name, void (T::*fn)(const std::string&)) {
    entry_.messages[std::move(name)] = [fn](Component& c, const MessageArg& a) {
      (static_cast<T&>(c).*fn)(MessageText(a));
    };
    return *this;
  }
  TypeBuilder& Message(std::string name, void (T::*fn)(bool)) {
    entry_.messages[std::move(name)] = [fn](Component& c, const MessageArg& a) {
      (static_cast<T&>(c).*fn)(MessageBool(a));
    };
    return *this;
  }
  TypeEntry& Entry() { return entry_; }

 private:
  std::shared_ptr<TypeEntry> discard_;
  TypeEntry& entry_;
};

class TypeRegistry {
 public:
  template <class T>
  static TypeBuilder<T> Register(const std::string& name) {
    if (Find(name)) return TypeBuilder<T>();
    return TypeBuilder<T>(Add(name, T::StaticType(), [] { return std::make_shared<T>(); }));
  }
  static TypeEntry& Add(const std::string& name, TypeId type,
                        std::function<std::shared_ptr<Component>()> factory);
  static const TypeEntry* Find(const std::string& name);
  static const TypeEntry* Find(TypeId type);
  // The entries of a type and its registered bases, most derived first.
  static std::vector<const TypeEntry*> Chain(TypeId type);
  static std::vector<std::string> Names();

  // Asset references in scenes and prefabs ({"$asset": "path"}) are resolved through this hook,
  // which the asset layer installs; without one they read as null with a warning.
  using AssetResolver =
      std::function<std::shared_ptr<Object>(const std::string& path, TypeId type)>;
  using AssetPathOf = std::function<std::string(const Object& asset)>;
  static void SetAssetResolver(AssetResolver resolver, AssetPathOf pathOf);
  static std::shared_ptr<Object> ResolveAsset(const std::string& path, TypeId type);
  static std::string AssetPath(const Object& asset);
};

}  // namespace engine
