// Design: the listing reads the tables the binder already keeps for dispatch (detail/
// ClassLayout.h), so it cannot disagree with what scripts see; registration only adds each
// class and enum to a registry list, which costs nothing per call.
#include "lua/Catalogue.h"

#include <lua.hpp>

#include <algorithm>
#include <map>
#include <set>

#include "engine/core/Errors.h"
#include "lua/State.h"
#include "lua/detail/ClassLayout.h"

namespace lua {
namespace {

using detail::ClassInfo;

// The string keys of the table at `table` (absolute), whose values pass `keep`.
template <class Keep>
void KeysOf(lua_State* L, int table, std::set<std::string>& out, Keep keep) {
  // A nil key starts the walk. Each round pops the value and leaves the key, which lua_next needs
  // to find the next pair.
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    // The type is tested first because lua_tostring would turn a number key into a string in place
    // and confuse lua_next. `keep` finds the value on top of the stack.
    if (lua_type(L, -2) == LUA_TSTRING && keep(L)) out.insert(lua_tostring(L, -2));
    lua_pop(L, 1);
  }
}

bool Any(lua_State*) {
  return true;
}
bool IsFunction(lua_State* L) {
  return lua_isfunction(L, -1);
}
bool IsValue(lua_State* L) {
  return !lua_isfunction(L, -1);
}

// The signatures of the callables in the table at `table` (absolute), by key; keys already in
// `out` are kept (a derived class's own member hides its base's).
void SignaturesIn(lua_State* L, int table, std::map<std::string, std::vector<Signature>>& out) {
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    if (lua_type(L, -2) == LUA_TSTRING && lua_isfunction(L, -1)) {
      const std::string key = lua_tostring(L, -2);
      // The value is on top, so lua_gettop gives its absolute index.
      if (!out.count(key)) out[key] = detail::SignaturesOf(L, lua_gettop(L));
    }
    lua_pop(L, 1);
  }
}

// A property's type: its getter's result.
void TypesIn(lua_State* L, int table, std::map<std::string, std::string>& out) {
  // Collected apart from `out`, since that holds types by name and not signatures. A name already
  // there belongs to a more derived class and is kept.
  std::map<std::string, std::vector<Signature>> getters;
  SignaturesIn(L, table, getters);
  for (const auto& [name, sigs] : getters) {
    if (out.count(name)) continue;
    // The first signature decides. A getter with no known signature, or a variadic one, tells
    // nothing about its result and is listed as "any".
    out[name] = !sigs.empty() && !sigs.front().variadic ? sigs.front().result : "any";
  }
}

// The set is already in order, so copying it is enough.
std::vector<std::string> Sorted(const std::set<std::string>& s) {
  return {s.begin(), s.end()};
}

const ClassInfo* InfoAt(lua_State* L, int mt) {
  lua_rawgeti(L, mt, detail::kInfo);
  // The pointer outlives the pop because the metatable still holds the value.
  auto* info = static_cast<const ClassInfo*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return info;
}

// `mt` must be an absolute index, as the stack grows and shrinks while the tables are read. Each
// block pops what it pushed, so `mt` is on top again at the end.
ExportedClass Describe(lua_State* L, int mt) {
  const ClassInfo* info = InfoAt(L, mt);
  ExportedClass c;
  c.name = info->name;
  c.base = info->base ? info->base->name : "";
  c.engineObject = info->ops.engineObject;
  std::set<std::string> methods, getters, setters;
  // Members a base gained after this class was registered are found one lookup further.
  for (const ClassInfo* k = info; k; k = k->base) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, k->metatableRef);
    const int kmt = lua_gettop(L);
    // One pass for each of the three member tables, paired with the set that collects its names.
    for (auto [slot, out] : {std::pair{detail::kMethods, &methods},
                             {detail::kGetters, &getters},
                             {detail::kSetters, &setters}}) {
      lua_rawgeti(L, kmt, slot);
      KeysOf(L, lua_gettop(L), *out, &Any);
      if (slot == detail::kMethods) SignaturesIn(L, lua_gettop(L), c.methodSignatures);
      if (slot == detail::kGetters) TypesIn(L, lua_gettop(L), c.propertyTypes);
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }
  c.methods = Sorted(methods);
  c.getters = Sorted(getters);
  c.setters = Sorted(setters);

  std::set<std::string> statics, constants, sgetters, ssetters, metas;
  // Splits one table in two: functions are the statics, everything else is for now a constant.
  lua_rawgeti(L, mt, detail::kClassTable);
  KeysOf(L, lua_gettop(L), statics, &IsFunction);
  KeysOf(L, lua_gettop(L), constants, &IsValue);
  SignaturesIn(L, lua_gettop(L), c.staticSignatures);
  lua_pop(L, 1);
  lua_rawgeti(L, mt, detail::kStaticGetters);
  KeysOf(L, lua_gettop(L), sgetters, &Any);
  TypesIn(L, lua_gettop(L), c.staticPropertyTypes);
  lua_pop(L, 1);
  lua_rawgeti(L, mt, detail::kStaticSetters);
  KeysOf(L, lua_gettop(L), ssetters, &Any);
  lua_pop(L, 1);
  // The metatable also carries the binder's own slots under integer keys; KeysOf takes string keys
  // only, so the metamethods are what remains.
  KeysOf(L, mt, metas, &IsFunction);
  // The lookups and the finalizer are the binder's plumbing, not members.
  for (const char* plumbing : {"__index", "__newindex", "__gc"}) metas.erase(plumbing);
  // A class table may hold other classes' tables ("Engine" holds "Engine.Vector3"): those are
  // neither statics nor constants of this class.
  for (auto it = constants.begin(); it != constants.end();) {
    // Raw access, so that looking up a constant does not run the class table's own lookups.
    lua_rawgeti(L, mt, detail::kClassTable);
    lua_pushstring(L, it->c_str());
    lua_rawget(L, -2);
    const bool table = lua_istable(L, -1);
    if (!table)
      c.constantTypes[*it] = lua_type(L, -1) == LUA_TNUMBER ? "number" : luaL_typename(L, -1);
    lua_pop(L, 2);
    // erase returns the following element, so the loop goes on correctly after a removal.
    it = table ? constants.erase(it) : std::next(it);
  }
  c.statics = Sorted(statics);
  c.constants = Sorted(constants);
  c.staticGetters = Sorted(sgetters);
  c.staticSetters = Sorted(ssetters);
  c.metamethods = Sorted(metas);
  return c;
}

// Walks the namespace tables (given by name) and the plain tables in them, one level down, for
// functions of the host's own chunks (their names start with "="; scripts' chunks are files).
// Class and enum tables are described above and skipped. Returns { {name, method, variadic,
// params...}, ... }.
const char kFunctionWalk[] = R"LUA(
local roots, skipNames = ...
local getinfo, getlocal, getmetatable = debug.getinfo, debug.getlocal, debug.getmetatable
local function lookup(path)
  local t = _G
  for part in path:gmatch("[^.]+") do
    if type(t) ~= "table" then return nil end
    t = rawget(t, part)
  end
  return t
end
local skip = {}
for _, n in ipairs(skipNames) do
  local t = lookup(n)
  if t then skip[t] = true end
end
local out, seen = {}, {}
local function add(name, f, sep)
  local info = getinfo(f, "Su")
  if info.what ~= "C" and info.source:sub(1, 1) ~= "=" then return end
  local entry = { name = name, variadic = info.what == "C" or info.isvararg }
  if info.what ~= "C" then
    for i = 1, info.nparams do entry[#entry + 1] = getlocal(f, i) end
    if entry[1] == "self" then
      table.remove(entry, 1)
      entry.method = true
    end
  end
  if entry.method then entry.name = name:gsub("%.([^.]+)$", ":%1") end
  out[#out + 1] = entry
end
local function walk(path, t, depth)
  if seen[t] or skip[t] then return end
  seen[t] = true
  local fields = {}
  for k, v in next, t do fields[k] = v end
  local mt = getmetatable(t)
  local index = type(mt) == "table" and rawget(mt, "__index")
  if type(index) == "table" and index ~= t then
    for k, v in next, index do
      if fields[k] == nil then fields[k] = v end
    end
  end
  for k, v in next, fields do
    if type(k) == "string" and k:sub(1, 1) ~= "_" then
      if type(v) == "function" then
        add(path .. "." .. k, v)
      elseif type(v) == "table" and depth < 1 then
        walk(path .. "." .. k, v, depth + 1)
      end
    end
  end
end
for _, r in ipairs(roots) do
  local t = lookup(r)
  if type(t) == "table" then walk(r, t, 0) end
end
return out
)LUA";

// Finds functions that belong to no class or enum. The C++ side works out which namespaces to
// search, the Lua chunk above walks them, and its result is copied into `out`. If the chunk fails
// to load or run, the stack is restored and the function list stays empty.
void ListFunctions(lua_State* L, Exports& out) {
  std::set<std::string> named;
  for (const auto& c : out.classes) named.insert(c.name);
  for (const auto& e : out.enums) named.insert(e.name);
  std::set<std::string> roots;
  for (const auto& n : named) {
    // Takes every prefix that ends before a dot: "A.B.C" gives "A" and "A.B". A prefix that is
    // itself a class or enum is no root, as its table has been listed already.
    for (size_t dot = n.find('.'); dot != std::string::npos; dot = n.find('.', dot + 1)) {
      if (!named.count(n.substr(0, dot))) roots.insert(n.substr(0, dot));
    }
  }
  const int top = lua_gettop(L);
  // The -1 leaves out the terminating zero of the literal, which is not part of the Lua source.
  if (luaL_loadbuffer(L, kFunctionWalk, sizeof(kFunctionWalk) - 1, "=function walk") != 0) {
    lua_settop(L, top);
    return;
  }
  auto pushList = [L](const std::set<std::string>& names) {
    lua_createtable(L, static_cast<int>(names.size()), 0);
    int i = 0;
    for (const auto& n : names) {
      lua_pushlstring(L, n.data(), n.size());
      lua_rawseti(L, -2, ++i);
    }
  };
  // The order matches the chunk's parameters: first the roots, then the names to skip.
  pushList(roots);
  pushList(named);
  // Either way one value is left on the stack, the result or the error message, and both exits
  // clear it.
  if (lua_pcall(L, 2, 1, 0) != 0 || !lua_istable(L, -1)) {
    lua_settop(L, top);
    return;
  }
  const int list = lua_gettop(L);
  const int n = static_cast<int>(lua_objlen(L, list));
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, list, i);
    const int entry = lua_gettop(L);
    ScriptFunction f;
    lua_getfield(L, entry, "name");
    f.name = lua_tostring(L, -1);
    lua_getfield(L, entry, "method");
    f.method = lua_toboolean(L, -1) != 0;
    lua_getfield(L, entry, "variadic");
    f.variadic = lua_toboolean(L, -1) != 0;
    lua_pop(L, 3);
    // The parameter names are the entry's array part; "name", "method" and "variadic" are string
    // keys and do not count in its length.
    const int params = static_cast<int>(lua_objlen(L, entry));
    for (int k = 1; k <= params; ++k) {
      lua_rawgeti(L, entry, k);
      f.params.emplace_back(lua_tostring(L, -1));
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    out.functions.push_back(std::move(f));
  }
  lua_settop(L, top);
  // Lua walks a table in no fixed order, so sorting is what makes the listing repeatable.
  std::sort(out.functions.begin(), out.functions.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
}

}  // namespace

Exports ListExports(const State& state) {
  lua_State* L = state.L();
  if (!L) throw engine::InvalidOperationError("the Lua state has been disposed");
  const int top = lua_gettop(L);
  Exports out;
  // The variable's address is the registry key, which no string key can collide with. The cast is
  // needed only because Lua takes a pointer to non-const.
  lua_pushlightuserdata(L, const_cast<char*>(&detail::kClassListKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  // Without a registered class there may be no list, and the result then has no classes.
  if (lua_istable(L, -1)) {
    const int list = lua_gettop(L);
    const int n = static_cast<int>(lua_objlen(L, list));
    for (int i = 1; i <= n; ++i) {
      lua_rawgeti(L, list, i);
      out.classes.push_back(Describe(L, lua_gettop(L)));
      lua_pop(L, 1);
    }
  }
  lua_settop(L, top);
  lua_pushlightuserdata(L, const_cast<char*>(&detail::kEnumListKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  // Unlike the class list, an array of metatables, this table maps each enum's name to its table
  // of values.
  if (lua_istable(L, -1)) {
    const int list = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, list) != 0) {
      ExportedEnum e;
      e.name = lua_tostring(L, -2);
      // Kept as an absolute index, because the inner walk pushes its own keys and values above it.
      const int values = lua_gettop(L);
      lua_pushnil(L);
      while (lua_next(L, values) != 0) {
        if (lua_type(L, -2) == LUA_TSTRING)
          e.values.emplace_back(lua_tostring(L, -2), lua_tonumber(L, -1));
        lua_pop(L, 1);
      }
      std::sort(e.values.begin(), e.values.end());
      out.enums.push_back(std::move(e));
      // Removes the table of values and leaves the enum's name as the key for the outer lua_next.
      lua_pop(L, 1);
    }
  }
  lua_settop(L, top);
  auto byName = [](const auto& a, const auto& b) { return a.name < b.name; };
  std::sort(out.classes.begin(), out.classes.end(), byName);
  std::sort(out.enums.begin(), out.enums.end(), byName);
  // Must come last: it reads the names in out.classes and out.enums to find the namespaces and to
  // know which tables to skip.
  ListFunctions(L, out);
  return out;
}

}  // namespace lua
