// The data members of a class that scene documents and scripts both reach by name, listed once.
//
// Two readers name a component's members: scene and prefab documents (the type registry's
// fields, which read and write them as JSON) and scripts (the binder's properties). They use the
// same names for the same members, so two lists would be one list kept in step by hand: a member
// added, renamed or retyped on one side and not the other shows up only when a document or a
// script meets it. So the members that both reach are described once, next to their class, and
// each side is made from that description:
//
//   inline constexpr auto kSpinnerMembers = engine::Members(
//       engine::Member("speed", &Spinner::speed),
//       engine::Member("turns", &Spinner::turns, engine::ScriptAccess::ReadOnly));
//
//   engine::TypeRegistry::Register<Spinner>("Spinner").Fields(kSpinnerMembers);  // Fields.h
//   lua::Class<Spinner, engine::Component>(s, "Spinner").Properties(kSpinnerMembers);
//
// What each side takes:
// - the type registry: a field per member, in the order listed (documents are read in it), by
//   name and member pointer; its codec follows from the member's type. Documents always read
//   and write every member: the script access does not concern them.
// - the binder: a property per member, by name and member pointer; scripts may set it unless it
//   is listed ReadOnly (or the member is const). Its Lua type follows from the member's type.
// A member that only one side reaches (a reference only documents set, a callback only scripts
// use) is not listed here but added on that side alone. A base class's list serves its
// derived classes as well (a member pointer of the base converts to one of the derived class),
// so members a base declares are listed once, at the base.
//
// This header holds no JSON and no Lua, so that a class's own header can hold its list; a list is
// a constexpr value (names and member pointers), made by the compiler, not at start-up.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

namespace engine {

enum class ScriptAccess : uint8_t { ReadWrite, ReadOnly };

// One member: its name on both sides, where it is, and whether scripts may set it.
template <class T, class M>
struct DataMember {
  using Class = T;
  using Type = M;
  std::string_view name;
  M T::*pointer;
  ScriptAccess scripts = ScriptAccess::ReadWrite;
};

template <class T, class M>
constexpr DataMember<T, M> Member(std::string_view name, M T::*pointer,
                                  ScriptAccess scripts = ScriptAccess::ReadWrite) {
  return {name, pointer, scripts};
}

// The members of class T, in order.
template <class T, class... M>
struct MemberList {
  std::tuple<DataMember<T, M>...> members;

  // Calls fn(member) for each member, in order.
  template <class F>
  constexpr void ForEach(F&& fn) const {
    std::apply([&fn](const auto&... m) { (fn(m), ...); }, members);
  }
};

// Every member must belong to the same class (its own declarations, not a base's).
template <class T, class... M>
constexpr MemberList<T, M...> Members(DataMember<T, M>... members) {
  return {{members...}};
}

}  // namespace engine
