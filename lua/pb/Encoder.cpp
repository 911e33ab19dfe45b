// Lua tables to the wire format (see detail/Codec.h).
//
// Fields go out in field-number order (the order of the schema's field list), which is also
// libprotobuf's order, so the bytes of a message without maps match libprotobuf's byte for
// byte. A length-delimited value gets a one-byte length placeholder that is widened in place
// when the value turns out to be 128 bytes or longer: most values are short, and a short
// value then costs no copy.
#include <cmath>

#include "lua/pb/Wire.h"
#include "lua/pb/detail/Codec.h"

namespace lua::pb {

void Encoder::EndLength(size_t lenAt) {
  const size_t len = out.size() - lenAt - 1;
  if (len < 0x80) {
    out[lenAt] = static_cast<char>(len);
  } else {
    std::string prefix;
    PutVarint(prefix, len);
    out.replace(lenAt, 1, prefix);
  }
}

bool Encoder::IsZero(int idx, const FieldInfo& f) const {
  switch (lua_type(L, idx)) {
    case LUA_TNUMBER:
      return lua_tonumber(L, idx) == 0 && !std::signbit(lua_tonumber(L, idx));
    case LUA_TBOOLEAN:
      return !lua_toboolean(L, idx);
    case LUA_TSTRING: {
      size_t n = 0;
      const char* s = lua_tolstring(L, idx, &n);
      if (f.kind == Kind::String || f.kind == Kind::Bytes) return n == 0;
      if (f.kind == Kind::Enum && f.enumType) {
        auto it = f.enumType->byName.find(s);
        return it != f.enumType->byName.end() && it->second == 0;
      }
      uint64_t v = 1;
      return Is64(f.kind) && ParseInt64Text(s, v) && v == 0;
    }
    default:
      return false;
  }
}

void Encoder::Scalar(int idx, const FieldInfo& f) {
  switch (f.kind) {
    case Kind::Double:
      PutFixed64(out, DoubleBits(CheckFloat(L, idx, f)));
      break;
    case Kind::Float:
      PutFixed32(out, FloatBits(static_cast<float>(CheckFloat(L, idx, f))));
      break;
    case Kind::Int64:
    case Kind::Uint64:
      PutVarint(out, CheckInteger(L, idx, f));
      break;
    case Kind::Int32:
      PutVarint(out, static_cast<uint64_t>(
                         static_cast<int64_t>(static_cast<int32_t>(CheckInteger(L, idx, f)))));
      break;
    case Kind::Uint32:
      PutVarint(out, static_cast<uint32_t>(CheckInteger(L, idx, f)));
      break;
    case Kind::Fixed64:
    case Kind::Sfixed64:
      PutFixed64(out, CheckInteger(L, idx, f));
      break;
    case Kind::Fixed32:
    case Kind::Sfixed32:
      PutFixed32(out, static_cast<uint32_t>(CheckInteger(L, idx, f)));
      break;
    case Kind::Sint32:
      PutVarint(out, ZigZag(static_cast<int32_t>(CheckInteger(L, idx, f))));
      break;
    case Kind::Sint64:
      PutVarint(out, ZigZag(static_cast<int64_t>(CheckInteger(L, idx, f))));
      break;
    case Kind::Bool:
      if (lua_type(L, idx) == LUA_TBOOLEAN) {
        out.push_back(lua_toboolean(L, idx) ? 1 : 0);
      } else if (lua_type(L, idx) == LUA_TNUMBER) {
        out.push_back(lua_tonumber(L, idx) != 0 ? 1 : 0);
      } else {
        FieldTypeError(L, "boolean", f, idx);
      }
      break;
    case Kind::String:
    case Kind::Bytes: {
      if (lua_type(L, idx) != LUA_TSTRING) FieldTypeError(L, "string", f, idx);
      size_t n = 0;
      const char* s = lua_tolstring(L, idx, &n);
      PutVarint(out, n);
      out.append(s, n);
      break;
    }
    case Kind::Enum: {
      if (lua_type(L, idx) == LUA_TNUMBER) {
        PutVarint(out, static_cast<uint64_t>(static_cast<int64_t>(CheckEnumNumber(idx, f))));
      } else if (lua_type(L, idx) == LUA_TSTRING) {
        const char* name = lua_tostring(L, idx);
        const auto* e = f.enumType;
        auto it = e ? e->byName.find(name) : decltype(e->byName.end()){};
        if (!e || it == e->byName.end()) {
          luaL_error(L, "can not encode unknown enum '%s' at field '%s'", name, f.name.c_str());
        }
        PutVarint(out, static_cast<uint64_t>(static_cast<int64_t>(it->second)));
      } else {
        FieldTypeError(L, "number/string", f, idx);
      }
      break;
    }
    case Kind::Message:
    case Kind::Group:
      break;
  }
}

// Enum values are int32 on the wire; a number outside that range (or no number at all, NaN
// and the infinities) has no value to send, so it is refused rather than wrapped.
int32_t Encoder::CheckEnumNumber(int idx, const FieldInfo& f) {
  const lua_Number d = lua_tonumber(L, idx);
  if (!std::isfinite(d))
    luaL_error(L, "number has no integer representation for field '%s'", f.name.c_str());
  if (d <= -2147483649.0 || d >= 2147483648.0) {
    lua_pushvalue(L, idx);  // its text, without turning the field's own slot into a string
    luaL_error(L, "number out of range for field '%s' (%s)", f.name.c_str(), lua_tostring(L, -1));
  }
  return static_cast<int32_t>(d);
}

void Encoder::Nested(int idx, const FieldInfo& f) {
  if (lua_type(L, idx) != LUA_TTABLE) FieldTypeError(L, "table", f, idx);
  const size_t lenAt = out.size();
  out.push_back(0);
  Message(*f.message, idx);
  EndLength(lenAt);
}

void Encoder::Value(int idx, const FieldInfo& f) {
  if (f.kind == Kind::Message) {
    PutTag(out, f.number, kBytes);
    Nested(idx, f);
  } else if (f.kind == Kind::Group) {
    if (lua_type(L, idx) != LUA_TTABLE) FieldTypeError(L, "table", f, idx);
    PutTag(out, f.number, kGroupStart);
    Message(*f.message, idx);
    PutTag(out, f.number, kGroupEnd);
  } else {
    PutTag(out, f.number, WireOf(f.kind));
    Scalar(idx, f);
  }
}

void Encoder::Repeated(int idx, const FieldInfo& f) {
  if (lua_type(L, idx) != LUA_TTABLE) FieldTypeError(L, "table", f, idx);
  const int n = static_cast<int>(lua_objlen(L, idx));
  if (n == 0) return;
  if (f.packed) {
    PutTag(out, f.number, kBytes);
    const size_t lenAt = out.size();
    out.push_back(0);
    for (int i = 1; i <= n; ++i) {
      lua_rawgeti(L, idx, i);
      Scalar(lua_gettop(L), f);
      lua_pop(L, 1);
    }
    EndLength(lenAt);
    return;
  }
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, idx, i);
    Value(lua_gettop(L), f);
    lua_pop(L, 1);
  }
}

void Encoder::Map(int idx, const FieldInfo& f) {
  if (lua_type(L, idx) != LUA_TTABLE) FieldTypeError(L, "table", f, idx);
  const MessageInfo& entry = *f.message;
  const FieldInfo* key = entry.Find(1);
  const FieldInfo* value = entry.Find(2);
  if (!key || !value) luaL_error(L, "malformed map entry type for field '%s'", f.name.c_str());
  lua_pushnil(L);
  while (lua_next(L, idx)) {
    const int v = lua_gettop(L);
    const int k = v - 1;
    PutTag(out, f.number, kBytes);
    const size_t lenAt = out.size();
    out.push_back(0);
    PutTag(out, 1, WireOf(key->kind));
    if (key->kind == Kind::String && lua_type(L, k) == LUA_TNUMBER) {
      lua_pushvalue(L, k);  // a numeric key of a string map: as text, without disturbing next
      Scalar(lua_gettop(L), *key);
      lua_pop(L, 1);
    } else {
      Scalar(k, *key);
    }
    Value(v, *value);
    EndLength(lenAt);
    lua_pop(L, 1);
  }
}

void Encoder::Message(const MessageInfo& m, int idx) {
  if (++depth > kMaxDepth)
    luaL_error(L, "message nesting too deep (type '%s')", m.fullName.c_str());
  if (!lua_checkstack(L, 8)) luaL_error(L, "stack overflow");
  if (st.options.encodeHooks) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, st.encHooksRef);
    lua_getfield(L, -1, m.fullName.c_str());
    if (lua_isfunction(L, -1)) {
      lua_pushvalue(L, idx);
      lua_call(L, 1, 1);
      if (!lua_isnil(L, -1)) {
        if (!lua_istable(L, -1))
          luaL_error(L, "encode hook of '%s' returned a %s", m.fullName.c_str(),
                     luaL_typename(L, -1));
        lua_replace(L, idx);
        lua_pushnil(L);  // keeps the two slots popped below
      }
    }
    lua_pop(L, 2);
  }
  for (const FieldInfo& f : m.fields) {
    lua_rawgeti(L, names, f.nameRef);
    lua_rawget(L, idx);
    const int v = lua_gettop(L);
    if (!lua_isnil(L, v)) {
      if (f.isMap) {
        Map(v, f);
      } else if (f.repeated) {
        Repeated(v, f);
      } else if (!f.hasPresence && m.proto3 && !st.options.encodeDefaults && IsZero(v, f)) {
        // proto3 implicit presence: the zero is not on the wire
      } else {
        Value(v, f);
      }
    }
    lua_pop(L, 1);
  }
  --depth;
}

}  // namespace lua::pb
