// Design: everything a bound class needs at run time lives in Lua: its metatable (found in the
// registry under the class's tag, so the userdata of a type is one table lookup away), its
// member tables, and its overload sets as full userdata upvalues of Dispatch closures. Nothing
// per-state is kept in C++ statics, so a disposed state takes all of it with it.
//
// Metatable slots: see detail/ClassLayout.h.
#include "lua/Class.h"

#include <lua.hpp>

#include <cxxabi.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine/core/Errors.h"
#include "lua/Boundary.h"
#include "lua/Core.h"
#include "lua/detail/ClassLayout.h"

namespace lua::detail {

// Registry keys of the binder are the addresses of these constants, pushed as light userdata. The
// stored 0 is not used; what counts is that separate objects have separate addresses.
const char kClassListKey = 0;
const char kEnumListKey = 0;
const char kEnumTypeKey = 0;  // enum tag -> its name

namespace {

// Each tag is written into a userdata when it is built and compared before the rest is trusted as
// that layout: ToBox, SetOf and ToList return null on a mismatch, so a userdata of another library
// is not read as one of ours.
constexpr uint32_t kBoxMagic = 0x4b424f58;   // "KBOX"
constexpr uint32_t kSetMagic = 0x4b534554;   // "KSET"
constexpr uint32_t kListMagic = 0x4b4c5354;  // "KLST"

// Registry keys for values made on first use through PushRegistryValue, so a state that never
// pushes a list, for example, never builds the list metatable.
const char kObjectCacheKey = 0;
const char kSharedCacheKey = 0;
const char kFactoryKey = 0;
const char kListMetaKey = 0;
const char kCallableMetaKey = 0;
const char kSetMetaKey = 0;
const char kEqKey = 0;

// On failure the raw name is used instead of an error, since the result is just text for a
// message. The buffer comes from malloc and must go back through free, which accepts null.
std::string Demangle(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string s = status == 0 && out ? out : name;
  std::free(out);
  return s;
}

// Pushes registry[key], creating it with `make` (which pushes the new value) when absent.
void PushRegistryValue(lua_State* L, const void* key, void (*make)(lua_State*)) {
  lua_pushlightuserdata(L, const_cast<void*>(key));
  lua_rawget(L, LUA_REGISTRYINDEX);
  // A hit leaves the value on the stack, the same end state as the creating path below, so callers
  // can count on exactly one new slot.
  if (!lua_isnil(L, -1)) return;
  lua_pop(L, 1);
  make(L);
  lua_pushlightuserdata(L, const_cast<void*>(key));
  // Storing consumes the key and this copy; the original stays on the stack as the result.
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

// Appends the value at the absolute stack index `index` to the array registry[key].
void AppendToList(lua_State* L, const void* key, int index) {
  PushRegistryValue(L, key, [](lua_State* L) { lua_newtable(L); });
  lua_pushvalue(L, index);
  // With the value on top the list is at -2. An empty list has length 0, so its first entry lands
  // at 1 and the array keeps no holes.
  lua_rawseti(L, -2, static_cast<int>(lua_objlen(L, -2)) + 1);
  lua_pop(L, 1);
}

// Weak values let the caches find a box that scripts still hold without keeping it alive. Once the
// last script reference is gone, the entry disappears and the box can be collected.
void MakeWeakTable(lua_State* L) {
  lua_newtable(L);
  lua_createtable(L, 0, 1);
  lua_pushliteral(L, "v");
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
}

// The Lua closures of instance and class lookups. One chunk per state, compiled once.
const char kFactory[] = R"(
local rawget, rawset = rawget, rawset
local function index(methods, getters, missing)
  return function(self, k)
    local m = methods[k]
    if m ~= nil then return m end
    local g = getters[k]
    if g ~= nil then return g(self) end
    return missing(self, k)
  end
end
local function newindex(setters, missing)
  return function(self, k, v)
    local s = setters[k]
    if s ~= nil then return s(self, v) end
    return missing(self, k, v)
  end
end
local function sindex(sgetters, methods)
  return function(t, k)
    local g = sgetters[k]
    if g ~= nil then return g() end
    return methods[k]
  end
end
local function snewindex(ssetters, sgetters, name)
  return function(t, k, v)
    local s = ssetters[k]
    if s ~= nil then return s(v) end
    if sgetters[k] ~= nil then
      error("property '" .. tostring(k) .. "' of " .. name .. " is read-only", 2)
    end
    rawset(t, k, v)
  end
end
-- A class table lists its statics, constants and static properties (their current values),
-- then the methods its class table reaches: pairs(Engine.Vector3) shows what the class offers.
local function spairs(sgetters, methods)
  return function(t)
    local all = {}
    for k, v in next, t do all[k] = v end
    for k, g in next, sgetters do
      if all[k] == nil then
        local ok, v = pcall(g)
        if ok then all[k] = v end
      end
    end
    for k, m in next, methods do
      if all[k] == nil then all[k] = m end
    end
    return next, all, nil
  end
end
return { index = index, newindex = newindex, sindex = sindex, snewindex = snewindex,
         spairs = spairs }
)";

// The language's own pairs ignores __pairs in this runtime; the class tables need it.
const char kPairs[] = R"LUA(
local next, getmetatable, rawget, type, error = next,
  debug and debug.getmetatable or getmetatable, rawget, type, error
pairs = function(t)
  local mt = getmetatable(t)
  local p = type(mt) == "table" and rawget(mt, "__pairs")
  if p then return p(t) end
  if type(t) ~= "table" then
    error("bad argument #1 to 'pairs' (table expected, got " .. type(t) .. ")", 2)
  end
  return next, t, nil
end
)LUA";

void MakeFactory(lua_State* L) {
  if (luaL_loadbuffer(L, kFactory, sizeof(kFactory) - 1, "=binder") != 0 ||
      lua_pcall(L, 0, 1, 0) != 0) {
    // The message is copied before the pop, because Lua may collect the string once it is off the
    // stack.
    const std::string err = lua_tostring(L, -1);
    lua_pop(L, 1);
    throw engine::InvalidOperationError("binder runtime failed to load: " + err);
  }
}

// Calls factory[name] with the `n` values on top of the stack; leaves the closure.
void CallFactory(lua_State* L, const char* name, int n) {
  PushRegistryValue(L, &kFactoryKey, &MakeFactory);
  lua_getfield(L, -1, name);
  lua_remove(L, -2);
  // Moves the function below its arguments, as lua_call expects. With n = 2 the stack a, b, f
  // becomes f, a, b.
  lua_insert(L, -(n + 1));
  lua_call(L, n, 1);
}

// Walks (and creates) the tables of a dotted name below _G; leaves the last table on the stack.
void PushNamedTable(lua_State* L, std::string_view name) {
  // For "Engine.LoadSceneMode" the first round takes "Engine" (dot at 6), the second starts at 7,
  // finds no further dot and returns with that table on the stack. Tables that exist are reused,
  // so several registrations can share a namespace, and a table the host filled earlier keeps its
  // content.
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  size_t start = 0;
  while (true) {
    const size_t dot = name.find('.', start);
    const std::string part(
        name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    // Catches an empty name as well as a leading, trailing or doubled dot, any of which would
    // otherwise create a table under the key "".
    if (part.empty()) throw engine::ArgumentError("bad script name '" + std::string(name) + "'");
    // This read honours metamethods, so below a class table it also finds that class's methods; a
    // nested name equal to a method name is therefore reported as a collision.
    lua_getfield(L, -1, part.c_str());
    if (!lua_istable(L, -1)) {
      if (!lua_isnil(L, -1)) {
        throw engine::InvalidOperationError("'" + std::string(name) +
                                            "' collides with a value that is not a table");
      }
      lua_pop(L, 1);
      lua_newtable(L);
      lua_pushvalue(L, -1);
      lua_setfield(L, -3, part.c_str());
    }
    // Drops the parent, so one table is on the stack at every round however deep the name goes.
    lua_remove(L, -2);
    if (dot == std::string_view::npos) return;
    start = dot + 1;
  }
}

// ---- overload sets ------------------------------------------------------------------------
struct OverloadSet {
  uint32_t magic = kSetMagic;
  SetKind kind = SetKind::Method;
  // The class that created the set. Add compares it to tell a class's own set from one copied out
  // of a base's member table.
  const ClassInfo* owner = nullptr;
  Core* core = nullptr;
  std::string name;    // qualified: "Engine.Vector3.Scale"
  int selfOffset = 0;  // leading self arguments: 1 for methods and property accessors
  // In order of registration, which is also the order in which Choose tries them.
  std::vector<std::unique_ptr<Overload>> list;
  const Overload* single = nullptr;  // the only overload of a non-constructor set
};

// The set was constructed in place inside the userdata, so only its destructor runs here; the
// memory itself belongs to Lua.
int SetGc(lua_State* L) {
  static_cast<OverloadSet*>(lua_touserdata(L, 1))->~OverloadSet();
  return 0;
}

void MakeSetMeta(lua_State* L) {
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, &SetGc);
  lua_setfield(L, -2, "__gc");
}

// Used by the stack check in Call alone, which release builds compile out; hence the attribute.
[[maybe_unused]] bool IsRaw(const Overload* o) {
  return dynamic_cast<const RawOverload*>(o) != nullptr;
}

std::string CountText(int n) {
  return std::to_string(n);
}

// Picks the overload for the arguments 1..top; when none fits, throws the error the script
// sees. Kept out of line, so that the per-call path of Dispatch stays small.
[[gnu::noinline]] const Overload& Choose(lua_State* L, const OverloadSet& set, int top) {
  // With a single candidate the argument count is the whole test and Matches is not asked, so the
  // error can state the expected count. Constructors skip this branch and get the general message
  // below.
  if (set.list.size() == 1 && set.kind != SetKind::Constructor) {
    const Overload& only = *set.list.front();
    if (top >= only.minArgs && top <= only.maxArgs) return only;
    // The counts include self, which a script calling obj:Name() does not see. A method with
    // minArgs 2 and maxArgs 3 called without arguments has top 1 and reports "1 to 2 expected, got
    // 0".
    const int lo = only.minArgs - set.selfOffset, hi = only.maxArgs - set.selfOffset;
    throw engine::ArgumentError(
        "wrong number of arguments to '" + set.name + "' (" +
        (lo == hi ? CountText(lo) : CountText(lo) + " to " + CountText(hi)) + " expected, got " +
        CountText(top - set.selfOffset) + ")");
  }
  // The first fit wins, not the best one, so where two overloads accept the same arguments the
  // earlier registration hides the later.
  for (const auto& o : set.list) {
    if (top >= o->minArgs && top <= o->maxArgs && o->Matches(L, top)) return *o;
  }
  throw engine::ArgumentError(set.kind == SetKind::Constructor
                                  ? "invalid arguments to ctor method: " + set.name
                                  : "invalid arguments to method: " + set.name);
}

// The call behind Dispatch. The set's `single` overload (one overload, not a constructor)
// skips the choice when the argument count fits.
int Call(lua_State* L, const OverloadSet& set) {
  const int top = lua_gettop(L);
  const Overload* chosen = set.single;
  // A null `single` means several overloads or a constructor. A count that does not fit goes to
  // Choose as well, which then builds the error.
  if (!chosen || top < chosen->minArgs || top > chosen->maxArgs) chosen = &Choose(L, set, top);
  const int n = chosen->Invoke(L);
#ifndef NDEBUG
  // Stack check: a typed thunk pushes exactly the results it reports.
  if (!IsRaw(chosen) && lua_gettop(L) != top + n) {
    // For example, a call with 2 arguments that reports 1 result must end with 3 values on the
    // stack. Raw overloads are exempt: Lua takes the top n values and ignores whatever lies below
    // them.
    std::fprintf(stderr, "binder stack check failed in %s: %d results, stack %d -> %d\n",
                 set.name.c_str(), n, top, lua_gettop(L));
    std::abort();
  }
#endif
  return n;
}

// Every bound callable enters here, and its C++ errors leave through the boundary (Boundary.h)
// named after the set.
int Dispatch(lua_State* L) {
  // The closure's upvalue keeps the set alive for as long as the function can be called, so the
  // plain pointer may be captured by the lambda below.
  const auto* set = static_cast<const OverloadSet*>(lua_touserdata(L, lua_upvalueindex(1)));
  RunningScope running(set->core, L);
  if (running.TooDeep()) return RaiseTooDeep(L);
  return Guard(
      L, [set](lua_State* L) { return Call(L, *set); }, set->name.c_str(), set->selfOffset);
}

// The set behind the function at `index`, or null when it is not a Dispatch closure.
OverloadSet* SetOf(lua_State* L, int index) {
  // The function pointer is compared first, because the first upvalue of any other closure could
  // be anything. The returned pointer stays valid after the pop as long as the closure itself is
  // reachable.
  if (lua_tocfunction(L, index) != &Dispatch) return nullptr;
  if (!lua_getupvalue(L, index, 1)) return nullptr;
  auto* set = static_cast<OverloadSet*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return set && set->magic == kSetMagic ? set : nullptr;
}

// Pushes a new Dispatch closure over a new set; returns the set.
OverloadSet* PushSet(lua_State* L, SetKind kind, const ClassInfo* owner, std::string name) {
  auto* set = static_cast<OverloadSet*>(lua_newuserdata(L, sizeof(OverloadSet)));
  // Construction has to come before the metatable is attached: from then on __gc runs the
  // destructor on this memory.
  new (set) OverloadSet();
  set->kind = kind;
  set->owner = owner;
  set->core = CoreOf(L).get();
  set->name = std::move(name);
  // Instance members get the object as argument 1; statics, static accessors and constructors have
  // no such argument.
  set->selfOffset =
      kind == SetKind::Method || kind == SetKind::Getter || kind == SetKind::Setter ? 1 : 0;
  PushRegistryValue(L, &kSetMetaKey, &MakeSetMeta);
  lua_setmetatable(L, -2);
  lua_pushcclosure(L, &Dispatch, 1);
  return set;
}

// ---- boxes --------------------------------------------------------------------------------
const ClassInfo* InfoOfMeta(lua_State* L, int mt) {
  // The pointer is a light userdata; the ClassInfo it points to is owned by the userdata in the
  // kInfoOwner slot of the same metatable, so it lives as long as the metatable does.
  lua_rawgeti(L, mt, kInfo);
  auto* info = static_cast<const ClassInfo*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return info;
}

// Pushes the metatable of the class registered under `tag`; false (nothing pushed) if none.
bool PushClassMeta(lua_State* L, const void* tag) {
  lua_pushlightuserdata(L, const_cast<void*>(tag));
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (lua_istable(L, -1)) return true;
  lua_pop(L, 1);
  return false;
}

// `destroy` is cleared before it is called, so a second run on the same box does nothing. Boxes
// without one, including a box whose owner was not yet constructed, need no cleanup.
int BoxGc(lua_State* L) {
  Box* b = ToBox(L, 1);
  if (b && b->destroy) {
    auto destroy = b->destroy;
    b->destroy = nullptr;
    destroy(b);
  }
  return 0;
}

// Ends the shared_ptr held in the box's trailing storage, which gives up one reference; the object
// lives on if C++ code still shares it.
void DestroyShared(Box* b) {
  static_cast<std::shared_ptr<void>*>(BoxStorage(b))->~shared_ptr();
}
void DestroyObject(Box* b) {
  static_cast<std::shared_ptr<engine::Object>*>(BoxStorage(b))->~shared_ptr();
}

// Runs without Guard, hence luaL_error instead of a C++ exception. The dead test comes before
// anything reads the object, so a destroyed one prints as "null".
int BoxToString(lua_State* L) {
  Box* b = ToBox(L, 1);
  if (!b) return luaL_error(L, "bad self to '__tostring'");
  if (BoxIsDead(b)) {
    lua_pushliteral(L, "null");
  } else if (b->kind == BoxKind::Object) {
    auto* o = static_cast<engine::Object*>(b->ptr);
    lua_pushfstring(L, "%s (%s)", o->Name().c_str(), b->cls->name.c_str());
  } else {
    lua_pushfstring(L, "%s: %p", b->cls->name.c_str(), b->ptr);
  }
  return 1;
}

int BoxEq(lua_State* L) {
  Box* a = ToBox(L, 1);
  Box* b = ToBox(L, 2);
  bool eq = false;
  if (a && b) {
    const bool deadA = BoxIsDead(a), deadB = BoxIsDead(b);
    if (deadA || deadB) {
      // Like engine references: a destroyed object equals every other destroyed object (and a
      // gone borrow's address may already belong to a new object).
      eq = deadA && deadB;
    } else if (a->kind == BoxKind::Object && b->kind == BoxKind::Object) {
      eq = a->ptr == b->ptr;
    } else if (a->cls == b->cls && a->cls->ops.equals) {
      eq = a->cls->ops.equals(a->ptr, b->ptr);
    } else {
      // The class is compared along with the address, because a C++ object and its first member
      // can sit at the same address without being the same thing.
      eq = a->ptr == b->ptr && a->cls == b->cls;
    }
  }
  lua_pushboolean(L, eq);
  return 1;
}

// __index after the class's own tables missed: members added to a base after this class was
// registered, then the error.
int MissingIndex(lua_State* L) {
  // The member tables are copied from the base once, when the class is registered, so later
  // additions to a base are found just by this walk. It goes from the nearest base upward, and the
  // nearest definition wins.
  auto* info = static_cast<const ClassInfo*>(lua_touserdata(L, lua_upvalueindex(1)));
  for (const ClassInfo* b = info->base; b; b = b->base) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, b->metatableRef);
    lua_rawgeti(L, -1, kMethods);
    lua_pushvalue(L, 2);
    lua_rawget(L, -2);
    if (!lua_isnil(L, -1)) return 1;
    // Leaves the base's metatable on the stack for the getter lookup; the pop of 3 at the end of
    // the round removes that too.
    lua_pop(L, 2);
    lua_rawgeti(L, -1, kGetters);
    lua_pushvalue(L, 2);
    lua_rawget(L, -2);
    if (!lua_isnil(L, -1)) {
      // A getter is called with the object, so the script receives the property's value and not
      // the accessor function.
      lua_pushvalue(L, 1);
      lua_call(L, 1, 1);
      return 1;
    }
    lua_pop(L, 3);
  }
  if (lua_type(L, 2) == LUA_TSTRING) {
    return luaL_error(L, "field or property '%s' does not exist on %s", lua_tostring(L, 2),
                      info->name.c_str());
  }
  return luaL_error(L, "%s cannot be indexed with a %s", info->name.c_str(), luaL_typename(L, 2));
}

// The setters of the class itself have already missed, so they are skipped and just those of the
// bases are tried. Getters are checked on every level, the own class included: a name that has a
// getter but no setter anywhere is reported as read-only, one with neither as missing.
int MissingNewIndex(lua_State* L) {
  auto* info = static_cast<const ClassInfo*>(lua_touserdata(L, lua_upvalueindex(1)));
  bool readOnly = false;
  for (const ClassInfo* c = info; c; c = c->base) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, c->metatableRef);
    if (c != info) {
      lua_rawgeti(L, -1, kSetters);
      lua_pushvalue(L, 2);
      lua_rawget(L, -2);
      if (!lua_isnil(L, -1)) {
        lua_pushvalue(L, 1);
        lua_pushvalue(L, 3);
        lua_call(L, 2, 0);
        return 0;
      }
      lua_pop(L, 2);
    }
    lua_rawgeti(L, -1, kGetters);
    lua_pushvalue(L, 2);
    lua_rawget(L, -2);
    readOnly = readOnly || !lua_isnil(L, -1);
    lua_pop(L, 3);
  }
  // A key that is not a string is shown by its type, so obj[1] = v names 'number' in the error.
  const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : luaL_typename(L, 2);
  if (readOnly) return luaL_error(L, "property '%s' of %s is read-only", key, info->name.c_str());
  return luaL_error(L, "field or property '%s' does not exist on %s", key, info->name.c_str());
}

int ClassInfoGc(lua_State* L) {
  static_cast<ClassInfo*>(lua_touserdata(L, 1))->~ClassInfo();
  return 0;
}

// ---- lists --------------------------------------------------------------------------------
struct ListBox {
  // The box owns `list`; ListGc deletes it and sets it to null, after which ToList reports no
  // list.
  uint32_t magic;
  ListBase* list;
};

// Throws a C++ exception, so it may be called only from bodies that run under Guard.
ListBase& SelfList(lua_State* L) {
  ListBase* list = ToList(L, 1);
  if (!list) throw ArgumentError(1, "list expected");
  return *list;
}

// Indices are zero-based. With a count of 3, 0 to 2 pass, while 3 gives "index 3 is out of range
// (Count = 3)"; allowEnd would admit 3 as well.
int ListIndexOf(lua_State* L, int index, int count, bool allowEnd) {
  if (lua_type(L, index) != LUA_TNUMBER) throw ArgumentError(index, "number expected");
  const double d = lua_tonumber(L, index);
  const int limit = allowEnd ? count : count - 1;
  // The negated form also rejects NaN, for which both comparisons are false. The range test must
  // come before the cast, since converting a double outside int's range is undefined; the cast
  // then catches fractions, as 1.5 becomes 1 and differs.
  if (!(d >= 0 && d <= limit) || d != static_cast<double>(static_cast<int>(d))) {
    char text[32];
    std::snprintf(text, sizeof text, "%.14g", d);
    throw engine::IndexOutOfRangeError(std::string("index ") + text +
                                       " is out of range (Count = " + std::to_string(count) + ")");
  }
  return static_cast<int>(d);
}

// The key's actual type decides: a string such as "0" is looked up as a name, not taken as an
// index. "Count" is answered before the methods table, which is upvalue 1 of the __index closure.
int ListIndexBody(lua_State* L) {
  ListBase& list = SelfList(L);
  if (lua_type(L, 2) == LUA_TNUMBER) {
    list.Get(L, ListIndexOf(L, 2, list.Count(), false));
    return 1;
  }
  if (lua_type(L, 2) == LUA_TSTRING) {
    std::string_view key = lua_tostring(L, 2);
    if (key == "Count") {
      lua_pushinteger(L, list.Count());
      return 1;
    }
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(1));
    if (!lua_isnil(L, -1)) return 1;
    throw engine::InvalidOperationError("field or property '" + std::string(key) +
                                        "' does not exist on List");
  }
  throw engine::InvalidOperationError("List cannot be indexed with a " +
                                      std::string(luaL_typename(L, 2)));
}
int ListIndex(lua_State* L) {
  return Guard(L, &ListIndexBody, "List.get_Item", 0);
}

// Only existing positions can be assigned. Writing to list[Count] is out of range and does not
// append; growing goes through Add.
int ListNewIndexBody(lua_State* L) {
  ListBase& list = SelfList(L);
  list.Set(L, ListIndexOf(L, 2, list.Count(), false), 3);
  return 0;
}
int ListNewIndex(lua_State* L) {
  return Guard(L, &ListNewIndexBody, "List.set_Item", 0);
}

int ListAddBody(lua_State* L) {
  SelfList(L).Add(L, 2);
  return 0;
}
int ListClearBody(lua_State* L) {
  SelfList(L).Clear();
  return 0;
}
// Shifts from the list's zero-based positions to Lua's one-based ones: element 0 ends up at t[1].
// The result is a new table, so adding to it or removing from it leaves the list as it was.
int ListToTableBody(lua_State* L) {
  ListBase& list = SelfList(L);
  const int n = list.Count();
  lua_createtable(L, n, 0);
  for (int i = 0; i < n; ++i) {
    list.Get(L, i);
    lua_rawseti(L, -2, i + 1);
  }
  return 1;
}
int ListLen(lua_State* L) {
  return Guard(L, [](lua_State* L) -> int {
    lua_pushinteger(L, SelfList(L).Count());
    return 1;
  });
}
// Not run under Guard, so it uses ToList and not the throwing SelfList; a value that is not a list
// prints a count of 0.
int ListToString(lua_State* L) {
  ListBase* list = ToList(L, 1);
  lua_pushfstring(L, "List (Count = %d)", list ? list->Count() : 0);
  return 1;
}
int ListGc(lua_State* L) {
  auto* box = static_cast<ListBox*>(lua_touserdata(L, 1));
  delete box->list;
  box->list = nullptr;
  return 0;
}

void MakeListMeta(lua_State* L) {
  lua_createtable(L, 0, 6);
  lua_createtable(L, 0, 3);  // methods, upvalue of __index
  lua_pushcfunction(L, [](lua_State* L) { return Guard(L, &ListAddBody, "List.Add", 1); });
  lua_setfield(L, -2, "Add");
  lua_pushcfunction(L, [](lua_State* L) { return Guard(L, &ListClearBody, "List.Clear", 1); });
  lua_setfield(L, -2, "Clear");
  lua_pushcfunction(L, [](lua_State* L) { return Guard(L, &ListToTableBody, "List.ToTable", 1); });
  lua_setfield(L, -2, "ToTable");
  // Takes the finished methods table off the stack as the closure's upvalue, where ListIndexBody
  // looks names up.
  lua_pushcclosure(L, &ListIndex, 1);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, &ListNewIndex);
  lua_setfield(L, -2, "__newindex");
  lua_pushcfunction(L, &ListLen);
  lua_setfield(L, -2, "__len");
  lua_pushcfunction(L, &ListToString);
  lua_setfield(L, -2, "__tostring");
  lua_pushcfunction(L, &ListGc);
  lua_setfield(L, -2, "__gc");
}

// ---- callables ----------------------------------------------------------------------------
struct CallableBox {
  // Owned by the box and deleted in CallableGc. There is no magic to check, because the box is
  // read as the upvalue that PushCallable placed and not as a script argument.
  CallableBase* fn;
};
int CallableGc(lua_State* L) {
  auto* box = static_cast<CallableBox*>(lua_touserdata(L, 1));
  delete box->fn;
  box->fn = nullptr;
  return 0;
}
void MakeCallableMeta(lua_State* L) {
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, &CallableGc);
  lua_setfield(L, -2, "__gc");
}
// Works like Dispatch, but for a single C++ callable: there is no overload set to choose from, and
// the core is looked up per call because the box does not store it.
int CallableBody(lua_State* L) {
  auto* box = static_cast<CallableBox*>(lua_touserdata(L, lua_upvalueindex(1)));
  RunningScope running(CoreOf(L).get(), L);
  if (running.TooDeep()) return RaiseTooDeep(L);
  return box->fn->Call(L);
}
int CallableEntry(lua_State* L) {
  return Guard(L, &CallableBody, "callback", 0);
}

// ---- helpers for scripts ------------------------------------------------------------------
int IsNull(lua_State* L) {
  if (lua_isnoneornil(L, 1)) {
    lua_pushboolean(L, 1);
    return 1;
  }
  Box* b = ToBox(L, 1);
  lua_pushboolean(L, b && BoxIsDead(b));
  return 1;
}

// Sits as __index on the values table, so it runs only for names the enum does not have. That
// turns a misspelt name into an error instead of a silent nil.
int EnumMissing(lua_State* L) {
  const char* name = lua_tostring(L, lua_upvalueindex(1));
  if (lua_type(L, 2) == LUA_TSTRING) {
    return luaL_error(L, "enum %s has no value '%s'", name, lua_tostring(L, 2));
  }
  return luaL_error(L, "enum %s has no value %s", name, luaL_typename(L, 2));
}
// pairs(Enum): its values by name.
int EnumPairs(lua_State* L) {
  // The enum table itself is empty, so ordinary iteration would show nothing; the iteration is
  // pointed at the values table instead.
  lua_pushvalue(L, lua_upvalueindex(1));  // next
  lua_pushvalue(L, lua_upvalueindex(2));  // the values table
  lua_pushnil(L);
  return 3;
}

// Lua calls __newindex for keys that are absent, and the proxy stays empty, so assigning to an
// existing enum name ends up here as well as a new one.
int EnumReadOnly(lua_State* L) {
  return luaL_error(L, "enum %s is read-only", lua_tostring(L, lua_upvalueindex(1)));
}

}  // namespace

// luaL_error does not return; the int result lets callers write `return RaiseTooDeep(L)`.
int RaiseTooDeep(lua_State* L) {
  return luaL_error(L,
                    "C stack overflow: calls between scripts and the host nested more than %d deep",
                    kMaxCallDepth);
}

// ---- Stack.h support ----------------------------------------------------------------------
const char* TypeNameAt(lua_State* L, int index, std::string& storage) {
  // For a box the returned pointer points into `storage`, so it is valid only while the caller's
  // string lives and is not changed.
  if (Box* b = ToBox(L, index)) {
    storage = b->cls->name;
    return storage.c_str();
  }
  if (ToList(L, index)) return "list";
  return luaL_typename(L, index);
}

// Tells a missing argument ("number expected, got no value") from an explicit nil ("got nil").
void ThrowType(lua_State* L, int index, const char* expected) {
  std::string storage;
  const char* got = lua_isnone(L, index) ? "no value" : TypeNameAt(L, index, storage);
  throw ArgumentError(index, std::string(expected) + " expected, got " + got);
}

void ThrowMessage(int index, const std::string& message) {
  throw ArgumentError(index, message);
}

Box* ToBox(lua_State* L, int index) {
  // Two calls on the hot path: light userdata has no length, so it fails the size test.
  auto* b = static_cast<Box*>(lua_touserdata(L, index));
  // The size is checked before the magic is read, so a small foreign userdata is not read past its
  // end. It is a minimum and not an exact size, because boxes carry their owner or value behind
  // the header.
  if (!b || lua_objlen(L, index) < sizeof(Box)) return nullptr;
  return b->magic == kBoxMagic ? b : nullptr;
}

// Returns the pointer as the type behind `tag`, or null both for a dead object and for a wrong
// type; BoxIsDead tells the two apart. Engine objects are checked by their run-time type, so a box
// made under a base's class still converts to the object's real type.
void* CastBox(const Box* box, const void* tag, bool engineTag) {
  if (box->kind == BoxKind::Object) {
    if (!engineTag) return nullptr;
    auto* o = static_cast<engine::Object*>(box->ptr);
    return o->IsAlive() && o->IsA(static_cast<engine::TypeId>(tag)) ? o : nullptr;
  }
  if (box->alive && !box->alive(box->ptr, box->stamp)) return nullptr;
  void* p = box->ptr;
  // Climbs from the boxed class to the wanted one, converting the pointer at each step: a base
  // subobject need not start at the same address as the derived object, so `ptr` cannot simply be
  // reinterpreted.
  for (const ClassInfo* c = box->cls; c; c = c->base) {
    if (c->ops.tag == tag) return p;
    if (!c->ops.upcast) return nullptr;
    p = c->ops.upcast(p);
  }
  return nullptr;
}

// A box without an `alive` check counts as living, since nothing could report otherwise.
bool BoxIsDead(const Box* box) {
  if (box->kind == BoxKind::Object) return !static_cast<engine::Object*>(box->ptr)->IsAlive();
  return box->alive && !box->alive(box->ptr, box->stamp);
}

void ThrowDead(const Box* box, int index) {
  throw ArgumentError(index, box->cls->name + " has been destroyed");
}

// Null when no enum has been registered in this state yet, or when this one has not.
const char* EnumNameOf(lua_State* L, const void* tag) {
  lua_pushlightuserdata(L, const_cast<char*>(&kEnumTypeKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return nullptr;
  }
  lua_pushlightuserdata(L, const_cast<void*>(tag));
  lua_rawget(L, -2);
  // The name stays alive in the registry table after the pop.
  const char* name = lua_isstring(L, -1) ? lua_tostring(L, -1) : nullptr;
  lua_pop(L, 2);
  return name;
}

// Empty for any function that is not a Dispatch closure, such as one written in Lua.
std::vector<Signature> SignaturesOf(lua_State* L, int index) {
  std::vector<Signature> out;
  const OverloadSet* set = SetOf(L, index);
  if (!set) return out;
  for (const auto& o : set->list) {
    Signature s = o->Describe(L);
    if (!s.variadic) {
      // The clamp keeps the erase within bounds when a description lists fewer parameters than
      // selfOffset.
      const auto self = std::min<size_t>(static_cast<size_t>(set->selfOffset), s.params.size());
      s.params.erase(s.params.begin(), s.params.begin() + static_cast<std::ptrdiff_t>(self));
      // Self is counted in both numbers and cancels out: minArgs 2 and maxArgs 4 mean that 2
      // arguments may be left out.
      s.optional = o->maxArgs - o->minArgs;
      // A constructor always gives its object, whatever pointer type carries it.
      if (set->kind == SetKind::Constructor && !s.result.empty() && s.result.back() == '?')
        s.result.pop_back();
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Falls back to "object" for an unregistered tag. The returned text lies in the ClassInfo, which
// the registry keeps through the metatable, so it outlives the pop.
const char* ClassNameOf(lua_State* L, const void* tag) {
  if (!PushClassMeta(L, tag)) return "object";
  const ClassInfo* info = InfoOfMeta(L, lua_gettop(L));
  lua_pop(L, 1);
  return info ? info->name.c_str() : "object";
}

// Leaves the new box on the stack with its metatable attached but `ptr` still null. The caller
// fills in `ptr`, constructs the content in the storage and sets `destroy` after that, as
// PushShared does.
Box* NewBox(lua_State* L, const void* tag, BoxKind kind, size_t size, const char* cppName) {
  if (!PushClassMeta(L, tag)) {
    throw engine::InvalidOperationError("class " + Demangle(cppName) +
                                        " is not registered with the scripts");
  }
  const ClassInfo* info = InfoOfMeta(L, lua_gettop(L));
  auto* b = static_cast<Box*>(lua_newuserdata(L, kBoxHeader + size));
  b->magic = kBoxMagic;
  b->kind = kind;
  b->cls = info;
  b->ptr = nullptr;
  // Must stay null until the storage holds a constructed value: __gc is active as soon as the
  // metatable is set, and it would otherwise destroy raw memory.
  b->destroy = nullptr;
  b->alive = nullptr;
  b->stamp = 0;
  lua_pushvalue(L, -2);
  lua_setmetatable(L, -2);
  lua_remove(L, -2);
  return b;
}

// A null or destroyed object becomes nil. A live one yields the same userdata as long as scripts
// hold it, so it also works as a table key, where Lua compares identity and ignores __eq.
void PushObject(lua_State* L, std::shared_ptr<engine::Object> object) {
  if (!object || !object->IsAlive()) {
    lua_pushnil(L);
    return;
  }
  PushRegistryValue(L, &kObjectCacheKey, &MakeWeakTable);
  const int cache = lua_gettop(L);
  lua_pushlightuserdata(L, object.get());
  lua_rawget(L, cache);
  if (Box* b = ToBox(L, -1); b && b->ptr == object.get()) {
    lua_remove(L, cache);
    return;
  }
  lua_pop(L, 1);
  bool found = false;
  // Starts at the object's own type and climbs, so the object gets its most derived registered
  // class. An unregistered engine type thus appears to scripts as its nearest registered base.
  for (engine::TypeId t = object->GetType(); t && !found; t = t->base) {
    found = PushClassMeta(L, t);
  }
  if (!found) {
    lua_pop(L, 1);
    throw engine::InvalidOperationError(std::string("engine type ") + object->GetType()->name +
                                        " has no script class");
  }
  const ClassInfo* info = InfoOfMeta(L, lua_gettop(L));
  auto* b =
      static_cast<Box*>(lua_newuserdata(L, kBoxHeader + sizeof(std::shared_ptr<engine::Object>)));
  b->magic = kBoxMagic;
  b->kind = BoxKind::Object;
  b->cls = info;
  b->ptr = object.get();
  b->destroy = nullptr;
  b->alive = nullptr;
  b->stamp = 0;
  new (BoxStorage(b)) std::shared_ptr<engine::Object>(std::move(object));
  b->destroy = &DestroyObject;
  lua_pushvalue(L, -2);
  lua_setmetatable(L, -2);
  lua_remove(L, -2);
  // `object` has been moved into the box by now, so the cache key is taken from b->ptr.
  lua_pushlightuserdata(L, b->ptr);
  lua_pushvalue(L, -2);
  lua_rawset(L, cache);
  lua_remove(L, cache);
}

// Caches by address as PushObject does, but needs the exact class `tag` to be registered: NewBox
// throws if it is not, without trying a base.
void PushShared(lua_State* L, const void* tag, std::shared_ptr<void> owner, void* ptr,
                const char* cppName) {
  PushRegistryValue(L, &kSharedCacheKey, &MakeWeakTable);
  const int cache = lua_gettop(L);
  lua_pushlightuserdata(L, ptr);
  lua_rawget(L, cache);
  // The tag is checked too, since one address can be pushed under two classes, for instance a
  // struct and its first member. On a mismatch a new box is made and takes over the cache entry.
  if (Box* b = ToBox(L, -1); b && b->ptr == ptr && b->cls->ops.tag == tag) {
    lua_remove(L, cache);
    return;
  }
  lua_pop(L, 1);
  Box* b = NewBox(L, tag, BoxKind::Shared, sizeof(std::shared_ptr<void>), cppName);
  b->ptr = ptr;
  new (BoxStorage(b)) std::shared_ptr<void>(std::move(owner));
  b->destroy = &DestroyShared;
  lua_pushlightuserdata(L, ptr);
  lua_pushvalue(L, -2);
  lua_rawset(L, cache);
  lua_remove(L, cache);
}

// Returns a further owner, so the caller can keep the object alive beyond the box. Null for a null
// box and for kinds that hold no shared_ptr.
std::shared_ptr<void> BoxOwner(const Box* box) {
  if (!box) return nullptr;
  if (box->kind == BoxKind::Shared) {
    return *static_cast<const std::shared_ptr<void>*>(BoxStorage(const_cast<Box*>(box)));
  }
  if (box->kind == BoxKind::Object) {
    return *static_cast<const std::shared_ptr<engine::Object>*>(BoxStorage(const_cast<Box*>(box)));
  }
  return nullptr;
}

void PushList(lua_State* L, std::unique_ptr<ListBase> list) {
  auto* box = static_cast<ListBox*>(lua_newuserdata(L, sizeof(ListBox)));
  box->magic = kListMagic;
  box->list = list.release();
  PushRegistryValue(L, &kListMetaKey, &MakeListMeta);
  lua_setmetatable(L, -2);
}

// A full userdata of exactly this size is required before the magic is read; light userdata and
// plain values fail the type test.
ListBase* ToList(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TUSERDATA || lua_objlen(L, index) != sizeof(ListBox))
    return nullptr;
  auto* box = static_cast<ListBox*>(lua_touserdata(L, index));
  return box->magic == kListMagic ? box->list : nullptr;
}

// The box becomes the closure's upvalue, so the C++ callable lives as long as the Lua function and
// is deleted when that is collected.
void PushCallable(lua_State* L, std::unique_ptr<CallableBase> fn) {
  auto* box = static_cast<CallableBox*>(lua_newuserdata(L, sizeof(CallableBox)));
  box->fn = fn.release();
  PushRegistryValue(L, &kCallableMetaKey, &MakeCallableMeta);
  lua_setmetatable(L, -2);
  lua_pushcclosure(L, &CallableEntry, 1);
}

// The chunk replaces the global `pairs` and picks debug.getmetatable while it runs, if `debug` is
// there at that moment; otherwise it uses the plain getmetatable, which respects a __metatable
// field.
void InstallBinder(lua_State* L) {
  PushNamedTable(L, "Engine");
  lua_pushcfunction(L, &IsNull);
  lua_setfield(L, -2, "IsNull");
  lua_pop(L, 1);
  if (luaL_loadbuffer(L, kPairs, sizeof(kPairs) - 1, "=binder") != 0 ||
      lua_pcall(L, 0, 0, 0) != 0) {
    const std::string err = lua_tostring(L, -1);
    lua_pop(L, 1);
    throw engine::InvalidOperationError("binder runtime failed to load: " + err);
  }
}

// ---- ClassBuilder -------------------------------------------------------------------------
ClassBuilder::ClassBuilder(State& state, std::string_view name, const ClassOps& ops)
    : L_(state.L()), name_(name), metatable_(LUA_NOREF) {
  lua_State* L = L_;
  if (!L) throw engine::InvalidOperationError("the Lua state has been disposed");
  const int top = lua_gettop(L);
  // A tag that is already registered is reopened: the builder takes over the existing metatable
  // and name, the `name` and `ops` passed in are ignored, and later Add calls extend the same
  // class.
  if (PushClassMeta(L, ops.tag)) {
    const ClassInfo* info = InfoOfMeta(L, lua_gettop(L));
    metatable_ = info->metatableRef;
    name_ = info->name;
    lua_settop(L, top);
    return;
  }
  const ClassInfo* base = nullptr;
  if (ops.baseTag) {
    // The base has to exist first, because its member tables are copied below and its ClassInfo is
    // linked for upcasts and late lookups.
    if (!PushClassMeta(L, ops.baseTag)) {
      throw engine::InvalidOperationError("the base class of " + name_ +
                                          " must be registered before it");
    }
    base = InfoOfMeta(L, lua_gettop(L));
    lua_pop(L, 1);
  }

  lua_createtable(L, 8, 8);
  const int mt = lua_gettop(L);
  auto* info = static_cast<ClassInfo*>(lua_newuserdata(L, sizeof(ClassInfo)));
  new (info) ClassInfo();
  info->name = name_;
  info->ops = ops;
  info->base = base;
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, &ClassInfoGc);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  // The owning userdata sits in the metatable, so the ClassInfo is destroyed no earlier than the
  // metatable is dropped. The light pointer stored next to it is what the lookups read.
  lua_rawseti(L, mt, kInfoOwner);
  lua_pushlightuserdata(L, info);
  lua_rawseti(L, mt, kInfo);

  // Member tables, starting as copies of the base's so that inherited lookups are one hit.
  for (int slot : {kMethods, kGetters, kSetters}) {
    lua_newtable(L);
    if (base) {
      lua_rawgeti(L, LUA_REGISTRYINDEX, base->metatableRef);
      lua_rawgeti(L, -1, slot);
      lua_pushnil(L);
      while (lua_next(L, -2)) {
        // lua_next needs the key again for its next step, so a copy is stored. The stack new, base
        // metatable, base table, key, value becomes key, key, value at its top, which puts the new
        // table at -6.
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, -6);
      }
      lua_pop(L, 2);
    }
    lua_rawseti(L, mt, slot);
  }
  // Static accessors start empty and are not copied from the base, unlike the instance members
  // above.
  lua_newtable(L);
  lua_rawseti(L, mt, kStaticGetters);
  lua_newtable(L);
  lua_rawseti(L, mt, kStaticSetters);

  PushNamedTable(L, name_);
  const int cls = lua_gettop(L);
  lua_pushvalue(L, cls);
  lua_rawseti(L, mt, kClassTable);
  lua_createtable(L, 0, 2);  // the class table's metatable
  lua_rawgeti(L, mt, kStaticGetters);
  lua_rawgeti(L, mt, kMethods);
  CallFactory(L, "sindex", 2);
  lua_setfield(L, -2, "__index");
  lua_rawgeti(L, mt, kStaticSetters);
  lua_rawgeti(L, mt, kStaticGetters);
  lua_pushlstring(L, name_.data(), name_.size());
  CallFactory(L, "snewindex", 3);
  lua_setfield(L, -2, "__newindex");
  lua_rawgeti(L, mt, kStaticGetters);
  lua_rawgeti(L, mt, kMethods);
  CallFactory(L, "spairs", 2);
  lua_setfield(L, -2, "__pairs");
  lua_setmetatable(L, cls);
  lua_pop(L, 1);

  // The closures capture these tables themselves, not their contents, so members added later are
  // visible at once. A slot's table must therefore be filled in place; putting a new table into
  // the slot would leave the lookups on the old one.
  lua_rawgeti(L, mt, kMethods);
  lua_rawgeti(L, mt, kGetters);
  lua_pushlightuserdata(L, info);
  lua_pushcclosure(L, &MissingIndex, 1);
  CallFactory(L, "index", 3);
  lua_setfield(L, mt, "__index");
  lua_rawgeti(L, mt, kSetters);
  lua_pushlightuserdata(L, info);
  lua_pushcclosure(L, &MissingNewIndex, 1);
  CallFactory(L, "newindex", 2);
  lua_setfield(L, mt, "__newindex");
  lua_pushcfunction(L, &BoxGc);
  lua_setfield(L, mt, "__gc");
  lua_pushcfunction(L, &BoxToString);
  lua_setfield(L, mt, "__tostring");
  // Lua calls __eq only when both operands share the same metamethod value: one closure for all.
  PushRegistryValue(L, &kEqKey, [](lua_State* L) { lua_pushcfunction(L, &BoxEq); });
  lua_setfield(L, mt, "__eq");
  lua_pushlstring(L, name_.data(), name_.size());
  lua_setfield(L, mt, "__name");

  // Until this entry exists the tag counts as unregistered, so it is made after the metatable is
  // complete.
  lua_pushlightuserdata(L, const_cast<void*>(ops.tag));
  lua_pushvalue(L, mt);
  lua_rawset(L, LUA_REGISTRYINDEX);
  lua_pushvalue(L, mt);
  // A second, integer reference to the same metatable, used by the base walks and by the builder's
  // later calls.
  info->metatableRef = luaL_ref(L, LUA_REGISTRYINDEX);
  metatable_ = info->metatableRef;
  AppendToList(L, &kClassListKey, mt);
  lua_settop(L, top);
}

// Adds one overload to the set called `name`, creating the set on first use. The kind decides
// which member table holds it; constructors and statics go straight into the class table.
void ClassBuilder::Add(SetKind kind, std::string_view name, std::unique_ptr<Overload> overload) {
  lua_State* L = L_;
  const int top = lua_gettop(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, metatable_);
  const int mt = lua_gettop(L);
  const ClassInfo* info = InfoOfMeta(L, mt);
  int slot = kMethods;
  switch (kind) {
    case SetKind::Method:
      slot = kMethods;
      break;
    case SetKind::Static:
    case SetKind::Constructor:
      slot = kClassTable;
      break;
    case SetKind::Getter:
      slot = kGetters;
      break;
    case SetKind::Setter:
      slot = kSetters;
      break;
    case SetKind::StaticGetter:
      slot = kStaticGetters;
      break;
    case SetKind::StaticSetter:
      slot = kStaticSetters;
      break;
  }
  lua_rawgeti(L, mt, slot);
  const int table = lua_gettop(L);
  // A raw lookup matters for the class table, whose __index would otherwise answer with an
  // instance method of the same name.
  lua_pushlstring(L, name.data(), name.size());
  lua_rawget(L, table);
  OverloadSet* set = SetOf(L, -1);
  lua_pop(L, 1);
  // A member of the same name inherited from a base is hidden, as in C++, not extended.
  if (!set || set->owner != info || set->kind != kind) {
    // Reached for a new name, a set copied from a base, or a name used before with another kind.
    // The entry is replaced in this class's table alone; the base keeps its own set.
    std::string qualified = name_ + "." + std::string(name);
    lua_pushlstring(L, name.data(), name.size());
    set = PushSet(L, kind, info, std::move(qualified));
    lua_rawset(L, table);
  }
  set->list.push_back(std::move(overload));
  // Recomputed on every addition: the second overload makes it null, which sends calls through
  // Choose from then on.
  set->single =
      set->list.size() == 1 && kind != SetKind::Constructor ? set->list.front().get() : nullptr;
  lua_settop(L, top);
}

// Without a setter just the getter is registered, and the missing-setter paths then find that
// getter and report the property as read-only.
void ClassBuilder::AddProperty(std::string_view name, std::unique_ptr<Overload> getter,
                               std::unique_ptr<Overload> setter, bool isStatic) {
  Add(isStatic ? SetKind::StaticGetter : SetKind::Getter, name, std::move(getter));
  if (setter) Add(isStatic ? SetKind::StaticSetter : SetKind::Setter, name, std::move(setter));
}

// Metamethods live in the metatable itself and are not copied from a base. A default such as
// __tostring is a plain C function, so SetOf gives null and the new set replaces it; further calls
// for the same event add overloads.
void ClassBuilder::AddMeta(std::string_view event, std::unique_ptr<Overload> overload) {
  lua_State* L = L_;
  const int top = lua_gettop(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, metatable_);
  const int mt = lua_gettop(L);
  const ClassInfo* info = InfoOfMeta(L, mt);
  lua_pushlstring(L, event.data(), event.size());
  lua_rawget(L, mt);
  OverloadSet* set = SetOf(L, -1);
  lua_pop(L, 1);
  if (!set) {
    lua_pushlstring(L, event.data(), event.size());
    set = PushSet(L, SetKind::Method, info, name_ + "." + std::string(event));
    lua_rawset(L, mt);
  }
  set->list.push_back(std::move(overload));
  set->single = set->list.size() == 1 ? set->list.front().get() : nullptr;
  lua_settop(L, top);
}

// Expects the value on top of the stack and consumes it. With value, metatable, class table and
// name pushed, the value is at -4. The raw write bypasses the class table's __newindex.
void ClassBuilder::SetStaticValue(std::string_view name) {
  lua_State* L = L_;
  lua_rawgeti(L, LUA_REGISTRYINDEX, metatable_);
  lua_rawgeti(L, -1, kClassTable);
  lua_pushlstring(L, name.data(), name.size());
  lua_pushvalue(L, -4);
  lua_rawset(L, -3);
  lua_pop(L, 3);
}

// ---- enums --------------------------------------------------------------------------------
// The enum table is an empty proxy: reads go to the values table (whose own __index reports
// unknown names) and every write is refused.
int MakeEnumTable(lua_State* L, std::string_view name, const void* tag) {
  // Returns a registry reference to the values table, which AddEnumValue takes. The tag is mapped
  // to the name even when the enum already exists.
  if (!L) throw engine::InvalidOperationError("the Lua state has been disposed");
  PushRegistryValue(L, &kEnumTypeKey, [](lua_State* L) { lua_newtable(L); });
  lua_pushlightuserdata(L, const_cast<void*>(tag));
  lua_pushlstring(L, name.data(), name.size());
  lua_rawset(L, -3);
  lua_pop(L, 1);
  PushNamedTable(L, name);
  // A table that already has a metatable is taken as an enum made earlier under this name: its
  // __index is the values table, so new values join the old ones.
  if (lua_getmetatable(L, -1)) {
    lua_getfield(L, -1, "__index");
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pop(L, 2);
    return ref;
  }
  lua_createtable(L, 0, 2);
  lua_newtable(L);  // values
  lua_createtable(L, 0, 1);
  lua_pushlstring(L, name.data(), name.size());
  lua_pushcclosure(L, &EnumMissing, 1);
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, -2);
  // luaL_ref pops what it stores, so a copy is referenced and the values table stays on the stack
  // for the steps below.
  lua_pushvalue(L, -1);
  const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  PushRegistryValue(L, &kEnumListKey, [](lua_State* L) { lua_newtable(L); });
  lua_pushlstring(L, name.data(), name.size());
  lua_pushvalue(L, -3);
  lua_rawset(L, -3);
  lua_pop(L, 1);
  lua_getfield(L, LUA_GLOBALSINDEX, "next");
  lua_pushvalue(L, -2);
  lua_pushcclosure(L, &EnumPairs, 2);
  lua_setfield(L, -3, "__pairs");
  // The values table moves from the stack into the proxy's metatable, which makes it the target of
  // reads.
  lua_setfield(L, -2, "__index");
  lua_pushlstring(L, name.data(), name.size());
  lua_pushcclosure(L, &EnumReadOnly, 1);
  lua_setfield(L, -2, "__newindex");
  lua_setmetatable(L, -2);
  lua_pop(L, 1);
  return ref;
}

// `table` is the reference from MakeEnumTable, not a stack index. The write goes to the values
// table and so passes by the proxy's refusal; a repeated name keeps the last value.
void AddEnumValue(lua_State* L, int table, std::string_view name, double value) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, table);
  lua_pushlstring(L, name.data(), name.size());
  lua_pushnumber(L, value);
  lua_rawset(L, -3);
  lua_pop(L, 1);
}

}  // namespace lua::detail
