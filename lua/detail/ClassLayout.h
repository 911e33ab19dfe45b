// What a bound class looks like inside a state, shared by the binder (Class.cpp) and the
// listing of exports (Catalogue.cpp). Not for other code: the layout may change with either.
#pragma once

#include <lua.hpp>

#include <string>
#include <vector>

#include "lua/Class.h"

namespace lua::detail {

struct ClassInfo {
  std::string name;
  ClassOps ops{};
  const ClassInfo* base = nullptr;
  int metatableRef = LUA_NOREF;
};

// Slots of a class metatable.
enum Slot {
  kInfo = 1,       // ClassInfo*, as light userdata
  kInfoOwner,      // the userdata that owns the ClassInfo
  kMethods,        // name -> function, inherited ones included
  kGetters,        // name -> function(self)
  kSetters,        // name -> function(self, value)
  kClassTable,     // the script-visible class table (statics, constants, New)
  kStaticGetters,  // name -> function()
  kStaticSetters   // name -> function(value)
};

// Registry keys (light userdata) of the lists that registration keeps: every class metatable
// in the order registered, and every enum's values table by its name.
extern const char kClassListKey;
extern const char kEnumListKey;

// The signatures of the bound callable at `index`, one per overload, its object left out;
// empty when the value is not a bound callable.
std::vector<Signature> SignaturesOf(lua_State* L, int index);

}  // namespace lua::detail
