// Serialisable fields of component types: how a member reads from and writes to a scene or
// prefab document. Include this only where types are registered; it pulls in the JSON library.
//
// Values: booleans, numbers, enums (as integers), texts, vectors, colours, rectangles, lists.
// References: {"$ref": "Root/Child"} to an object of the same document (with "component":
// "Type" for a component of it), {"$asset": "path"} to an asset. In a cloned tree,
// {"$ext": n} points at an object outside it, kept as it was.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/core/Math.h"
#include "engine/scene/Component.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/TypeRegistry.h"

namespace engine {

class SceneFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LoadContext {
 public:
  // Paths are relative to a single root (prefabs and clones: "" is the root itself) or start
  // with a root's name (scenes).
  std::vector<std::shared_ptr<SceneObject>> roots;
  bool singleRoot = false;
  const std::vector<std::shared_ptr<Object>>* externals = nullptr;
  std::vector<std::function<void()>> fixups;

  std::shared_ptr<SceneObject> ResolveObject(const std::string& path) const;
  std::shared_ptr<Object> External(const nlohmann::json& j) const;
};

class SaveContext {
 public:
  const SceneObject* root = nullptr;  // single-root mode when set
  // Clone mode: references outside the tree, and assets, go by index into this list.
  std::vector<std::shared_ptr<Object>>* externals = nullptr;

  nlohmann::json RefToObject(const SceneObject* target);
  nlohmann::json RefToComponent(const Component* target);
  nlohmann::json RefToAsset(const std::shared_ptr<Object>& asset);
  // The path of `o` in this document, or false when it lies outside.
  bool PathOf(const SceneObject* o, std::string& out) const;

 private:
  nlohmann::json External(std::shared_ptr<Object> o);
};

template <class M, class Enable = void>
struct FieldCodec;

// Whether a field type holds shared references that a dead component should drop.
template <class M>
struct HoldsReferences : std::false_type {};
template <class T>
struct HoldsReferences<std::shared_ptr<T>> : std::true_type {};
template <class E>
struct HoldsReferences<std::vector<E>> : HoldsReferences<E> {};

template <>
struct FieldCodec<bool> {
  static void Read(bool& v, const nlohmann::json& j, LoadContext&) { v = j.get<bool>(); }
  static nlohmann::json Write(const bool& v, SaveContext&) { return v; }
};

template <class M>
struct FieldCodec<M, std::enable_if_t<std::is_arithmetic_v<M> && !std::is_same_v<M, bool>>> {
  static void Read(M& v, const nlohmann::json& j, LoadContext&) {
    if (!j.is_number()) throw SceneFormatError("expected a number");
    v = j.get<M>();
  }
  static nlohmann::json Write(const M& v, SaveContext&) { return v; }
};

template <class M>
struct FieldCodec<M, std::enable_if_t<std::is_enum_v<M>>> {
  static void Read(M& v, const nlohmann::json& j, LoadContext&) {
    v = static_cast<M>(j.get<std::underlying_type_t<M>>());
  }
  static nlohmann::json Write(const M& v, SaveContext&) {
    return static_cast<std::underlying_type_t<M>>(v);
  }
};

template <>
struct FieldCodec<std::string> {
  static void Read(std::string& v, const nlohmann::json& j, LoadContext&) {
    if (!j.is_string()) throw SceneFormatError("expected a text");
    v = j.get<std::string>();
  }
  static nlohmann::json Write(const std::string& v, SaveContext&) { return v; }
};

namespace detail {
float Num(const nlohmann::json& j, size_t i);
}

template <>
struct FieldCodec<Vector2> {
  static void Read(Vector2& v, const nlohmann::json& j, LoadContext&) {
    v = {detail::Num(j, 0), detail::Num(j, 1)};
  }
  static nlohmann::json Write(const Vector2& v, SaveContext&) { return {v.x, v.y}; }
};
template <>
struct FieldCodec<Vector3> {
  static void Read(Vector3& v, const nlohmann::json& j, LoadContext&) {
    v = {detail::Num(j, 0), detail::Num(j, 1), j.size() > 2 ? detail::Num(j, 2) : 0.0f};
  }
  static nlohmann::json Write(const Vector3& v, SaveContext&) { return {v.x, v.y, v.z}; }
};
template <>
struct FieldCodec<Vector4> {
  static void Read(Vector4& v, const nlohmann::json& j, LoadContext&) {
    v = {detail::Num(j, 0), detail::Num(j, 1), detail::Num(j, 2), detail::Num(j, 3)};
  }
  static nlohmann::json Write(const Vector4& v, SaveContext&) { return {v.x, v.y, v.z, v.w}; }
};
template <>
struct FieldCodec<Color> {
  static void Read(Color& v, const nlohmann::json& j, LoadContext&) {
    v = {detail::Num(j, 0), detail::Num(j, 1), detail::Num(j, 2),
         j.size() > 3 ? detail::Num(j, 3) : 1.0f};
  }
  static nlohmann::json Write(const Color& v, SaveContext&) { return {v.r, v.g, v.b, v.a}; }
};
template <>
struct FieldCodec<Rect> {
  static void Read(Rect& v, const nlohmann::json& j, LoadContext&) {
    v = {detail::Num(j, 0), detail::Num(j, 1), detail::Num(j, 2), detail::Num(j, 3)};
  }
  static nlohmann::json Write(const Rect& v, SaveContext&) { return {v.x, v.y, v.width, v.height}; }
};

template <class E>
struct FieldCodec<std::vector<E>> {
  static void Read(std::vector<E>& v, const nlohmann::json& j, LoadContext& ctx) {
    if (!j.is_array()) throw SceneFormatError("expected a list");
    v.clear();
    v.resize(j.size());  // sized once: reference fix-ups keep pointers into it
    for (size_t i = 0; i < j.size(); ++i) FieldCodec<E>::Read(v[i], j[i], ctx);
  }
  static nlohmann::json Write(const std::vector<E>& v, SaveContext& ctx) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& e : v) out.push_back(FieldCodec<E>::Write(e, ctx));
    return out;
  }
};

template <>
struct FieldCodec<std::shared_ptr<SceneObject>> {
  static void Read(std::shared_ptr<SceneObject>& v, const nlohmann::json& j, LoadContext& ctx) {
    v.reset();
    if (j.is_null()) return;
    if (j.contains("$ext")) {
      v = As<SceneObject>(ctx.External(j));
      return;
    }
    if (!j.contains("$ref")) throw SceneFormatError("expected an object reference");
    const std::string path = j["$ref"].get<std::string>();
    ctx.fixups.push_back([&v, path, &ctx] { v = ctx.ResolveObject(path); });
  }
  static nlohmann::json Write(const std::shared_ptr<SceneObject>& v, SaveContext& ctx) {
    return Alive(v) ? ctx.RefToObject(v.get()) : nlohmann::json();
  }
};

// Components and assets held by shared pointer.
template <class T>
struct FieldCodec<std::shared_ptr<T>, std::enable_if_t<std::is_base_of_v<Object, T> &&
                                                       !std::is_same_v<T, SceneObject>>> {
  static void Read(std::shared_ptr<T>& v, const nlohmann::json& j, LoadContext& ctx) {
    v.reset();
    if (j.is_null()) return;
    if (j.contains("$ext")) {
      v = As<T>(ctx.External(j));
      return;
    }
    if constexpr (std::is_base_of_v<Component, T>) {
      if (!j.contains("$ref")) throw SceneFormatError("expected a component reference");
      const std::string path = j["$ref"].get<std::string>();
      ctx.fixups.push_back([&v, path, &ctx] {
        if (auto o = ctx.ResolveObject(path)) v = o->template GetComponent<T>();
      });
    } else {
      if (!j.contains("$asset")) throw SceneFormatError("expected an asset reference");
      v = As<T>(TypeRegistry::ResolveAsset(j["$asset"].get<std::string>(), T::StaticType()));
    }
  }
  static nlohmann::json Write(const std::shared_ptr<T>& v, SaveContext& ctx) {
    if (!Alive(v)) return nullptr;
    if constexpr (std::is_base_of_v<Component, T>) {
      return ctx.RefToComponent(v.get());
    } else {
      return ctx.RefToAsset(v);
    }
  }
};

template <class T>
template <class M>
TypeBuilder<T>& TypeBuilder<T>::Field(std::string name, M T::*member) {
  entry_.fields.push_back(
      FieldInfo{std::move(name),
                [member](Component& c, const nlohmann::json& j, LoadContext& ctx) {
                  FieldCodec<M>::Read(static_cast<T&>(c).*member, j, ctx);
                },
                [member](const Component& c, nlohmann::json& out, SaveContext& ctx) {
                  out = FieldCodec<M>::Write(static_cast<const T&>(c).*member, ctx);
                },
                nullptr});
  if constexpr (HoldsReferences<M>::value) {
    entry_.fields.back().release = [member](Component& c) { static_cast<T&>(c).*member = M{}; };
  }
  return *this;
}

template <class T>
template <class B, class... M>
TypeBuilder<T>& TypeBuilder<T>::Fields(const MemberList<B, M...>& members) {
  static_assert(std::is_base_of_v<B, T>, "the members must be T's or a base's of T");
  members.ForEach([this](const auto& m) {
    using D = std::decay_t<decltype(m)>;
    typename D::Type T::*member = m.pointer;  // a base's member as one of T
    this->Field(std::string(m.name), member);
  });
  return *this;
}

}  // namespace engine
