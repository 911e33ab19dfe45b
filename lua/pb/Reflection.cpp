// pb.types, pb.type, pb.fields, pb.field, pb.enum, pb.defaults and pb.typefmt: what scripts
// learn about the loaded schema.
//
// The iterators snapshot the names into a table when they are made, so a script may load or
// clear while it iterates without the iterator reading freed schema tables.
#include <string_view>

#include "lua/pb/detail/Codec.h"

namespace lua::pb {
namespace {

const char* KindWord(const MessageInfo& m) {
  return m.mapEntry ? "map" : "message";
}

int PbTypes(lua_State* L) {
  PbState& s = Current(L);
  lua_newtable(L);
  int n = 0;
  for (const auto& [name, m] : s.schema.Messages()) {
    lua_createtable(L, 3, 0);
    lua_pushstring(L, name.c_str());
    lua_rawseti(L, -2, 1);
    lua_pushstring(L, m->name.c_str());
    lua_rawseti(L, -2, 2);
    lua_pushstring(L, KindWord(*m));
    lua_rawseti(L, -2, 3);
    lua_rawseti(L, -2, ++n);
  }
  for (const auto& [name, e] : s.schema.Enums()) {
    lua_createtable(L, 3, 0);
    lua_pushstring(L, name.c_str());
    lua_rawseti(L, -2, 1);
    lua_pushstring(L, e->name.c_str());
    lua_rawseti(L, -2, 2);
    lua_pushliteral(L, "enum");
    lua_rawseti(L, -2, 3);
    lua_rawseti(L, -2, ++n);
  }
  lua_pushinteger(L, 0);
  lua_pushcclosure(
      L,
      [](lua_State* L) -> int {
        const int i = static_cast<int>(lua_tointeger(L, lua_upvalueindex(2))) + 1;
        lua_pushinteger(L, i);
        lua_replace(L, lua_upvalueindex(2));
        lua_rawgeti(L, lua_upvalueindex(1), i);
        if (lua_isnil(L, -1)) return 1;
        for (int k = 1; k <= 3; ++k) lua_rawgeti(L, -k, k);
        return 3;
      },
      2);
  return 1;
}

int PbType(lua_State* L) {
  PbState& s = Current(L);
  const char* name = luaL_checkstring(L, 1);
  if (const MessageInfo* m = s.schema.FindMessage(name)) {
    lua_pushstring(L, m->fullName.c_str());
    lua_pushstring(L, m->name.c_str());
    lua_pushstring(L, KindWord(*m));
    return 3;
  }
  if (const EnumInfo* e = s.schema.FindEnum(name)) {
    lua_pushstring(L, e->fullName.c_str());
    lua_pushstring(L, e->name.c_str());
    lua_pushliteral(L, "enum");
    return 3;
  }
  return 0;
}

void PushFieldDefault(lua_State* L, PbState& s, const FieldInfo& f) {
  if (!f.hasDefault) {
    lua_pushnil(L);
    return;
  }
  const int names = PushNames(L, s);
  Decoder d{L, s, names, nullptr};
  d.PushDefault(f);
  lua_remove(L, names);
}

const char* Label(const FieldInfo& f) {
  if (f.repeated) return f.packed ? "packed" : "repeated";
  return f.required ? "required" : "optional";
}

int PbFields(lua_State* L) {
  PbState& s = Current(L);
  const char* name = luaL_checkstring(L, 1);
  lua_newtable(L);
  int n = 0;
  auto add = [&](const std::string& fname, int number, const std::string& type) {
    lua_createtable(L, 3, 0);
    lua_pushstring(L, fname.c_str());
    lua_rawseti(L, -2, 1);
    lua_pushinteger(L, number);
    lua_rawseti(L, -2, 2);
    lua_pushstring(L, type.c_str());
    lua_rawseti(L, -2, 3);
    lua_rawseti(L, -2, ++n);
  };
  if (const MessageInfo* m = s.schema.FindMessage(name)) {
    for (const auto& f : m->fields) add(f.name, f.number, f.typeName);
  } else if (const EnumInfo* e = s.schema.FindEnum(name)) {
    for (const auto& v : e->values) add(v.name, v.number, e->fullName);
  } else {
    return 0;
  }
  lua_pushinteger(L, 0);
  lua_pushcclosure(
      L,
      [](lua_State* L) -> int {
        const int i = static_cast<int>(lua_tointeger(L, lua_upvalueindex(2))) + 1;
        lua_pushinteger(L, i);
        lua_replace(L, lua_upvalueindex(2));
        lua_rawgeti(L, lua_upvalueindex(1), i);
        if (lua_isnil(L, -1)) return 1;
        for (int k = 1; k <= 3; ++k) lua_rawgeti(L, -k, k);
        return 3;
      },
      2);
  return 1;
}

int PbField(lua_State* L) {
  PbState& s = Current(L);
  const MessageInfo* m = s.schema.FindMessage(luaL_checkstring(L, 1));
  if (!m) return 0;
  const FieldInfo* f = nullptr;
  if (lua_type(L, 2) == LUA_TNUMBER) {
    f = m->Find(static_cast<int>(lua_tointeger(L, 2)));
  } else {
    f = m->FindByName(luaL_checkstring(L, 2));
  }
  if (!f) return 0;
  lua_pushstring(L, f->name.c_str());
  lua_pushinteger(L, f->number);
  lua_pushstring(L, f->typeName.c_str());
  PushFieldDefault(L, s, *f);
  lua_pushstring(L, Label(*f));
  if (f->oneof >= 0) {
    lua_pushstring(L, m->oneofs[static_cast<size_t>(f->oneof)].name.c_str());
    lua_pushinteger(L, f->oneof + 1);
    return 7;
  }
  return 5;
}

int PbEnum(lua_State* L) {
  PbState& s = Current(L);
  const EnumInfo* e = s.schema.FindEnum(luaL_checkstring(L, 1));
  if (!e) return 0;
  if (lua_type(L, 2) == LUA_TNUMBER) {
    const EnumValue* v = e->Find(static_cast<int>(lua_tointeger(L, 2)));
    if (!v) return 0;
    lua_pushstring(L, v->name.c_str());
    return 1;
  }
  auto it = e->byName.find(luaL_checkstring(L, 2));
  if (it == e->byName.end()) return 0;
  lua_pushinteger(L, it->second);
  return 1;
}

// pb.defaults("*array" | "*map"[, mt | nil]): the metatable every repeated field (or map) a
// decode makes gets, whatever the defaults option; with a second argument it is replaced (nil:
// none). Returns the one in effect before the call.
int ContainerMetatable(lua_State* L, int& ref) {
  const bool set = lua_gettop(L) >= 2;
  if (set && !lua_isnil(L, 2)) luaL_checktype(L, 2, LUA_TTABLE);
  if (ref != LUA_NOREF) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  } else {
    lua_pushnil(L);
  }
  if (set) {
    if (ref != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, ref);
    ref = LUA_NOREF;
    if (!lua_isnil(L, 2)) {
      lua_pushvalue(L, 2);
      ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
  }
  return 1;
}

int PbDefaults(lua_State* L) {
  PbState& s = Current(L);
  const std::string_view name = luaL_checkstring(L, 1);
  if (name == "*array") return ContainerMetatable(L, s.arrayMetaRef);
  if (name == "*map") return ContainerMetatable(L, s.mapMetaRef);
  const MessageInfo& m = CheckMessage(L, s, 1);
  const int top = lua_gettop(L);
  const int names = PushNames(L, s);
  Decoder d{L, s, names, nullptr};
  d.PushDefaultsTable(m);  // makes the cache current as well
  if (top >= 2) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, s.defaultsRef);
    lua_pushvalue(L, 2);
    lua_setfield(L, -2, m.fullName.c_str());
    lua_pop(L, 1);
  }
  return 1;
}

// The pack/unpack format of a field type, in the order the reverse lookup prefers: a format
// names the first type that has it.
struct TypeFormat {
  std::string_view type;
  char format;
};
constexpr TypeFormat kTypeFormats[] = {
    {"double", 'F'},  {"float", 'f'},    {"int64", 'I'},    {"uint64", 'U'}, {"int32", 'i'},
    {"fixed64", 'X'}, {"fixed32", 'x'},  {"bool", 'b'},     {"string", 's'}, {"bytes", 's'},
    {"uint32", 'u'},  {"sfixed32", 'y'}, {"sfixed64", 'Y'}, {"sint32", 'j'}, {"sint64", 'J'},
    {"enum", 'i'},    {"message", 's'}};

// pb.typefmt(type): the slice/buffer format that reads or writes a value of a field type as
// pb.field names it (a scalar's name, or a message or enum type); given a one-letter format,
// the type it stands for.
int PbTypefmt(lua_State* L) {
  PbState& s = Current(L);
  size_t n = 0;
  const char* text = luaL_checklstring(L, 1, &n);
  const std::string_view name(text, n);
  if (n == 1) {
    for (const auto& t : kTypeFormats) {
      if (t.format == name[0]) {
        lua_pushlstring(L, t.type.data(), t.type.size());
        return 1;
      }
    }
  }
  for (const auto& t : kTypeFormats) {
    if (t.type == name) {
      lua_pushlstring(L, &t.format, 1);
      return 1;
    }
  }
  if (s.schema.FindMessage(name)) {
    lua_pushliteral(L, "s");
    return 1;
  }
  if (s.schema.FindEnum(name)) {
    lua_pushliteral(L, "i");
    return 1;
  }
  return luaL_error(L, "unknown type '%s'", text);
}

}  // namespace

void SetReflectionFunctions(lua_State* L) {
  SetFunctions(L, {{"types", G<PbTypes>},
                   {"type", G<PbType>},
                   {"fields", G<PbFields>},
                   {"field", G<PbField>},
                   {"enum", G<PbEnum>},
                   {"defaults", G<PbDefaults>},
                   {"typefmt", G<PbTypefmt>}});
}

}  // namespace lua::pb
