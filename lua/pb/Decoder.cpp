// The wire format to Lua tables (see detail/Codec.h).
//
// A decode fills tables it made itself in one pass, marking in a bit set which fields it saw,
// so that the defaults the options ask for are filled in afterwards without a lookup per
// field. Every offset in an error message is 1-based from the start of the decoded bytes.
#include <algorithm>
#include <cstdlib>

#include "lua/pb/Wire.h"
#include "lua/pb/detail/Codec.h"

namespace lua::pb {
namespace {

// The type of a field as a mismatch error names it.
const char* TypeWord(const FieldInfo& f) {
  // Indexed directly by the numeric value of Kind, so the order of the words matters.
  static const char* words[] = {"double",  "float", "int64",    "uint64",   "int32",   "fixed64",
                                "fixed32", "bool",  "string",   "group",    "message", "bytes",
                                "uint32",  "enum",  "sfixed32", "sfixed64", "sint32",  "sint64"};
  // Steps over one leading dot, so ".game.Item" prints as "game.Item". An empty name is left
  // alone, as its first character is the terminator.
  return f.kind == Kind::Message || f.kind == Kind::Enum
             ? f.typeName.c_str() + (f.typeName[0] == '.')
             : words[static_cast<int>(f.kind)];
}

}  // namespace

// Auto is resolved per message, so a proto2 message nested in a proto3 one still follows its own
// syntax.
DefaultsMode Decoder::ModeFor(const MessageInfo& m) const {
  if (st.options.defaults == DefaultsMode::Auto)
    return m.proto3 ? DefaultsMode::Use : DefaultsMode::None;
  return st.options.defaults;
}

// Pushes exactly one value. A number the enum does not declare is pushed as it is, even when names
// are asked for, so unknown values survive decoding.
void Decoder::PushEnum(const FieldInfo& f, int64_t v) {
  if (st.options.enumAsName && f.enumType) {
    if (const EnumValue* e = f.enumType->Find(static_cast<int>(v))) {
      PushName(e->nameRef);
      return;
    }
  }
  lua_pushnumber(L, static_cast<lua_Number>(v));
}

// Must not be called for a message or group field: those would fall into the last case and push a
// number. Callers test the kind first.
void Decoder::PushDefault(const FieldInfo& f) {
  switch (f.kind) {
    case Kind::Double:
    case Kind::Float:
      lua_pushnumber(L, f.defaultNumber);
      break;
    case Kind::Bool:
      lua_pushboolean(L, f.defaultBool);
      break;
    case Kind::String:
    case Kind::Bytes:
      lua_pushlstring(L, f.defaultString.data(), f.defaultString.size());
      break;
    case Kind::Enum: {
      int v = f.defaultEnum;
      // Without an explicit default the first declared value counts, which in proto2 need not be
      // 0: an enum starting at 1 defaults to 1.
      if (!f.hasDefault && f.enumType && !f.enumType->values.empty())
        v = f.enumType->values[0].number;
      PushEnum(f, v);
      break;
    }
    case Kind::Uint64:
    case Kind::Fixed64:
    case Kind::Uint32:
    case Kind::Fixed32:
      if (Is64(f.kind)) {
        PushInt64(L, st.options, f.defaultUint, true);
      } else {
        lua_pushnumber(L, static_cast<lua_Number>(f.defaultUint));
      }
      break;
    default:
      if (Is64(f.kind)) {
        PushInt64(L, st.options, static_cast<uint64_t>(f.defaultInt), false);
      } else {
        lua_pushnumber(L, static_cast<lua_Number>(f.defaultInt));
      }
      break;
  }
}

// Members of a oneof get no default, since a filled-in value would look like the member that was
// set.
bool Decoder::GetsScalarDefault(const MessageInfo& m, const FieldInfo& f) const {
  if (f.repeated || f.kind == Kind::Message || f.kind == Kind::Group || f.oneof >= 0) return false;
  return !(m.proto3 && f.hasPresence);  // proto3 `optional` keeps its absence
}

// Fills in what the input left out of the table at `idx`, which must be an absolute index because
// the stack grows here. `seen` may be used only if the table was filled from empty by this decode;
// otherwise pass null, and each field is looked up in the table.
void Decoder::Defaults(const MessageInfo& m, int idx, int chain, const Seen* seen) {
  // The bit set covers 64 fields, so larger messages fall back to lookups.
  if (seen && m.fields.size() > 64) seen = nullptr;
  const DefaultsMode mode = ModeFor(m);
  // Scalar defaults are reached through __index and never stored in the message, so iterating over
  // it shows only real fields. Arrays and submessages are still created by the loop below, as the
  // options ask.
  if (mode == DefaultsMode::Metatable) {
    PushDefaultsTable(m);
    lua_createtable(L, 0, 1);
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, idx);
    lua_pop(L, 1);
  }
  for (const FieldInfo& f : m.fields) {
    // In Metatable mode `array` needs the decodeDefaultArray option, because a container reached
    // through the shared defaults table would be common to all messages of the type.
    const bool array = f.repeated && (mode == DefaultsMode::Use || st.options.decodeDefaultArray);
    const bool scalar = mode == DefaultsMode::Use && GetsScalarDefault(m, f);
    // The chain limit stops types that contain themselves: a Node with a Node field gets 32 nested
    // tables and no more.
    const bool message = !f.repeated && f.kind == Kind::Message && f.oneof < 0 &&
                         st.options.decodeDefaultMessage && chain < 32;
    if (!array && !scalar && !message) continue;
    // The name stays on the stack as the key for the final rawset, so each early `continue` has to
    // pop it.
    PushName(f.nameRef);
    if (seen) {
      if (seen->Has(static_cast<size_t>(&f - m.fields.data()))) {
        lua_pop(L, 1);
        continue;
      }
    } else {
      lua_pushvalue(L, -1);
      // The raw lookup ignores the __index that may have been set above and sees only what the
      // table itself holds.
      lua_rawget(L, idx);
      if (!lua_isnil(L, -1)) {
        lua_pop(L, 2);
        continue;
      }
      lua_pop(L, 1);
    }
    if (array) {
      NewContainer(f);
    } else if (scalar) {
      PushDefault(f);
    } else {
      NewTable(*f.message);
      // Nothing was decoded into this new table, so an empty bit set is exact and saves the
      // lookups.
      const Seen none;
      Defaults(*f.message, lua_gettop(L), chain + 1, &none);
    }
    lua_rawset(L, idx);
  }
}

// Leaves the defaults table of `m` on the stack, built once per type and shared by its messages,
// so it must not be modified. When the schema generation changes the cache is dropped, while
// messages decoded earlier keep their old table alive through their metatables.
void Decoder::PushDefaultsTable(const MessageInfo& m) {
  if (st.defaultsGeneration != st.schema.Generation()) {
    luaL_unref(L, LUA_REGISTRYINDEX, st.defaultsRef);
    lua_newtable(L);
    st.defaultsRef = luaL_ref(L, LUA_REGISTRYINDEX);
    st.defaultsGeneration = st.schema.Generation();
  }
  lua_rawgeti(L, LUA_REGISTRYINDEX, st.defaultsRef);
  lua_getfield(L, -1, m.fullName.c_str());
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    for (const FieldInfo& f : m.fields) {
      if (!GetsScalarDefault(m, f)) continue;
      PushName(f.nameRef);
      PushDefault(f);
      lua_rawset(L, -3);
    }
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, m.fullName.c_str());
  }
  lua_remove(L, -2);
}

[[noreturn]] void Decoder::Mismatch(const FieldInfo& f, const char* at, int wire) {
  const int expected = WireOf(f.kind);
  luaL_error(L, "type mismatch for field '%s' at offset %d, %s expected for type %s, got %s",
             f.name.c_str(), Offset(at), WireName(expected), TypeWord(f), WireName(wire));
  // luaL_error does not return; the abort is there to satisfy [[noreturn]].
  std::abort();
}
uint64_t Decoder::Varint(const char*& p, const char* end) {
  const char* at = p;
  uint64_t v = 0;
  if (!GetVarint(p, end, v)) luaL_error(L, "invalid varint value at offset %d", Offset(at));
  return v;
}

// Pushes one value and moves `p` past it. Strings, bytes, messages and groups must be handled
// before, as ReadValue and the packed loop do.
void Decoder::ReadScalar(const FieldInfo& f, const char*& p, const char* end) {
  const char* at = p;
  switch (f.kind) {
    case Kind::Double:
    case Kind::Fixed64:
    case Kind::Sfixed64: {
      uint64_t v = 0;
      if (!GetFixed64(p, end, v)) luaL_error(L, "invalid fixed64 value at offset %d", Offset(at));
      if (f.kind == Kind::Double) {
        lua_pushnumber(L, BitsDouble(v));
      } else {
        PushInt64(L, st.options, v, f.kind == Kind::Fixed64);
      }
      return;
    }
    case Kind::Float:
    case Kind::Fixed32:
    case Kind::Sfixed32: {
      uint32_t v = 0;
      if (!GetFixed32(p, end, v)) luaL_error(L, "invalid fixed32 value at offset %d", Offset(at));
      if (f.kind == Kind::Float) {
        lua_pushnumber(L, BitsFloat(v));
      } else if (f.kind == Kind::Fixed32) {
        lua_pushnumber(L, v);
      } else {
        lua_pushnumber(L, static_cast<int32_t>(v));
      }
      return;
    }
    default:
      break;
  }
  const uint64_t v = Varint(p, end);
  switch (f.kind) {
    case Kind::Int32:
      // A negative int32 arrives as a sign-extended 64-bit varint, and its low 32 bits give the
      // number back. Enums are cut the same way.
      lua_pushnumber(L, static_cast<int32_t>(v));
      break;
    case Kind::Uint32:
      lua_pushnumber(L, static_cast<uint32_t>(v));
      break;
    case Kind::Sint32:
      lua_pushnumber(L, static_cast<int32_t>(UnZigZag(v)));
      break;
    case Kind::Int64:
      PushInt64(L, st.options, v, false);
      break;
    case Kind::Uint64:
      PushInt64(L, st.options, v, true);
      break;
    case Kind::Sint64:
      PushInt64(L, st.options, static_cast<uint64_t>(UnZigZag(v)), false);
      break;
    case Kind::Bool:
      lua_pushboolean(L, v != 0);
      break;
    case Kind::Enum:
      PushEnum(f, static_cast<int64_t>(static_cast<int32_t>(v)));
      break;
    default:
      lua_pushnumber(L, static_cast<lua_Number>(v));
      break;
  }
}

// A tag is the field number shifted left by 3 plus the wire type: 26 is field 3 with wire type 2.
// The range is checked on 64 bits, before narrowing to int could hide an oversized number.
Decoder::Tag Decoder::ReadTag(const char*& p, const char* end) {
  const char* at = p;
  const uint64_t tag = Varint(p, end);
  const uint64_t number = tag >> 3;
  if (number == 0 || number > kMaxFieldNumber || (tag & 7) > kFixed32)
    luaL_error(L, "invalid tag at offset %d", Offset(at));
  return {static_cast<int>(number), static_cast<int>(tag & 7)};
}

// Leaves `p` on the first content byte and returns the end of the content, so the caller still has
// to move `p` there. The length is compared with the bytes remaining, because adding a huge length
// to the pointer first could overflow.
const char* Decoder::Bytes(const char*& p, const char* end) {
  const uint64_t len = Varint(p, end);
  if (len > static_cast<uint64_t>(end - p)) {
    luaL_error(L, "unfinished bytes (len %d at offset %d)",
               static_cast<int>(std::min<uint64_t>(len, INT32_MAX)), Offset(p));
  }
  return p + len;
}

// Pushes exactly one value and moves `p` behind it. `existing` is the stack index of an earlier
// value of the same message field, or 0. `tagEnd` is a copy taken before `p` moves, so a mismatch
// reports where the value began.
void Decoder::ReadValue(const FieldInfo& f, int wire, const char* tagEnd, const char*& p,
                        const char* end, int existing) {
  if (f.kind == Kind::Message) {
    if (wire != kBytes) Mismatch(f, tagEnd, wire);
    const char* vend = Bytes(p, end);
    const bool merge = existing && lua_istable(L, existing);
    if (merge) {
      lua_pushvalue(L, existing);  // a repeated occurrence merges into the first
    } else {
      NewTable(*f.message);
    }
    // Only a new table can start with an empty bit set; a merged one already holds fields, so it
    // is passed as not fresh.
    Message(*f.message, p, vend, lua_gettop(L), !merge);
    p = vend;
    return;
  }
  if (f.kind == Kind::Group) {
    if (wire != kGroupStart) Mismatch(f, tagEnd, wire);
    NewTable(*f.message);
    Seen seen;
    p = GroupBody(*f.message, p, end, lua_gettop(L), f.number, seen);
    Defaults(*f.message, lua_gettop(L), 0, &seen);
    return;
  }
  if (f.kind == Kind::String || f.kind == Kind::Bytes) {
    if (wire != kBytes) Mismatch(f, tagEnd, wire);
    const char* vend = Bytes(p, end);
    lua_pushlstring(L, p, static_cast<size_t>(vend - p));
    p = vend;
    return;
  }
  if (wire != WireOf(f.kind)) Mismatch(f, tagEnd, wire);
  ReadScalar(f, p, end);
}

void Decoder::NewContainer(const FieldInfo& f) {
  lua_newtable(L);
  const int meta = f.isMap ? st.mapMetaRef : st.arrayMetaRef;
  if (meta != LUA_NOREF) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, meta);
    lua_setmetatable(L, -2);
  }
}

// Leaves the container on top of the stack and returns its index; the caller pops it. A new
// container is stored in the message at once, so elements are added to it in place. With
// `mayExist` false the lookup is skipped, which would replace an existing container if the caller
// were wrong.
int Decoder::ArrayOf(const FieldInfo& f, int idx, bool mayExist) {
  if (mayExist) {
    PushName(f.nameRef);
    lua_rawget(L, idx);
  } else {
    lua_pushnil(L);
  }
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    NewContainer(f);
    PushName(f.nameRef);
    lua_pushvalue(L, -2);
    lua_rawset(L, idx);
  }
  return lua_gettop(L);
}

// `key` and `value` are stack indexes, 0 until read. The two may come in either order; a repeated
// one overwrites its slot, except that message values merge. If one is missing its default is
// used, so an entry without a key is stored under 0, "" or false, depending on the key type.
void Decoder::MapEntry(const FieldInfo& f, const char* p, const char* end, int idx) {
  const MessageInfo& entry = *f.message;
  const FieldInfo* kf = entry.Find(1);
  const FieldInfo* vf = entry.Find(2);
  const int map = ArrayOf(f, idx);
  int key = 0, value = 0;
  while (p < end) {
    const char* tagAt = p;
    const auto [number, wire] = ReadTag(p, end);
    const FieldInfo* which = number == 1 ? kf : number == 2 ? vf : nullptr;
    if (!which) {
      p = Skip(wire, tagAt, p, end, number);
      continue;
    }
    ReadValue(*which, wire, p, p, end, which == vf && value ? value : 0);
    if (which == kf) {
      if (key)
        lua_replace(L, key);
      else
        key = lua_gettop(L);
    } else {
      if (value)
        lua_replace(L, value);
      else
        value = lua_gettop(L);
    }
  }
  if (!key && kf) {
    PushDefault(*kf);
    key = lua_gettop(L);
  }
  if (!value && vf) {
    if (vf->kind == Kind::Message) {
      NewTable(*vf->message);
      const Seen none;
      Defaults(*vf->message, lua_gettop(L), 0, &none);
    } else {
      PushDefault(*vf);
    }
    value = lua_gettop(L);
  }
  // A nil key would make rawset raise an error, so such an entry is dropped.
  if (key && value && !lua_isnil(L, key)) {
    lua_pushvalue(L, key);
    lua_pushvalue(L, value);
    lua_rawset(L, map);
  }
  // Removes the map, key and value together, however many were pushed.
  lua_settop(L, map - 1);
}

// Returns the position after an unknown field's value, which is still checked for being complete.
// `tagAt` serves only the error messages.
const char* Decoder::Skip(int wire, const char* tagAt, const char* p, const char* end, int number) {
  switch (wire) {
    case kVarint:
      Varint(p, end);
      return p;
    case kFixed64:
      if (end - p < 8) luaL_error(L, "invalid fixed64 value at offset %d", Offset(p));
      return p + 8;
    case kFixed32:
      if (end - p < 4) luaL_error(L, "invalid fixed32 value at offset %d", Offset(p));
      return p + 4;
    case kBytes:
      return Bytes(p, end);
    // A group has no length, so it is walked tag by tag, recursing into nested ones, until the end
    // tag with its own number. The depth limit bounds that recursion.
    case kGroupStart: {
      if (++depth > kMaxDepth) luaL_error(L, "group nesting too deep at offset %d", Offset(tagAt));
      while (true) {
        if (p >= end) luaL_error(L, "unfinished group at offset %d", Offset(tagAt));
        const char* at = p;
        const auto [inner, innerWire] = ReadTag(p, end);
        if (innerWire == kGroupEnd) {
          if (inner != number) luaL_error(L, "mismatched group end at offset %d", Offset(at));
          --depth;
          return p;
        }
        p = Skip(innerWire, at, p, end, inner);
      }
    }
    // A group end inside a map entry, numbered other than 1 or 2, ends here.
    default:
      luaL_error(L, "invalid wire type %d at offset %d", wire, Offset(tagAt));
  }
  return p;
}

// `group` is the number of the group being read, or 0 for a message bounded by `end`; 0 is free
// for this because ReadTag rejects it. A null `seen` means the table may already hold fields.
const char* Decoder::Fields(const MessageInfo& m, const char* p, const char* end, int idx,
                            int group, Seen* seen) {
  while (p < end) {
    const char* tagAt = p;
    const auto [number, wire] = ReadTag(p, end);
    if (wire == kGroupEnd) {
      if (group && number == group) return p;
      luaL_error(L, "unexpected group end at offset %d", Offset(tagAt));
    }
    const FieldInfo* f = m.Find(number);
    if (!f) {
      p = Skip(wire, tagAt, p, end, number);
      continue;
    }
    const auto fieldIndex = static_cast<size_t>(f - m.fields.data());
    // Must be worked out before the field is marked. It errs towards true, which costs a lookup
    // but never loses an earlier value.
    const bool before = !seen || seen->Has(fieldIndex) || fieldIndex >= 64;
    if (seen) seen->Mark(fieldIndex);
    if (f->isMap) {
      if (wire != kBytes) Mismatch(*f, p, wire);
      const char* vend = Bytes(p, end);
      MapEntry(*f, p, vend, idx);
      p = vend;
      continue;
    }
    if (f->repeated) {
      const int array = ArrayOf(*f, idx, before);
      const bool scalar = f->kind != Kind::Message && f->kind != Kind::Group &&
                          f->kind != Kind::String && f->kind != Kind::Bytes;
      // Packed and single elements are both accepted, whatever the schema declares, and may
      // alternate: with 3 elements present, a packed run continues at index 4.
      if (scalar && wire == kBytes) {  // packed
        const char* vend = Bytes(p, end);
        int n = static_cast<int>(lua_objlen(L, array));
        while (p < vend) {
          ReadScalar(*f, p, vend);
          lua_rawseti(L, array, ++n);
        }
        p = vend;
      } else {
        ReadValue(*f, wire, p, p, end, 0);
        Append(array);
      }
      lua_pop(L, 1);
      continue;
    }
    // Only a message needs its earlier value, for merging; any other singular field is
    // overwritten, so the last occurrence wins. The old value lies below the key, so it is still
    // there after rawset and is popped separately.
    int existing = 0;
    if (f->kind == Kind::Message && before) {
      PushName(f->nameRef);
      lua_rawget(L, idx);
      existing = lua_gettop(L);
    }
    PushName(f->nameRef);
    ReadValue(*f, wire, p, p, end, existing);
    lua_rawset(L, idx);
    if (existing) lua_pop(L, 1);
    if (f->oneof >= 0) SetOneof(m, *f, idx);
  }
  if (group) luaL_error(L, "unfinished group at offset %d", Offset(end));
  return p;
}

// Shares the depth counter with Message, so mixed nesting has one limit. Defaults are left to the
// caller.
const char* Decoder::GroupBody(const MessageInfo& m, const char* p, const char* end, int idx,
                               int number, Seen& seen) {
  if (++depth > kMaxDepth)
    luaL_error(L, "message nesting too deep (type '%s')", m.fullName.c_str());
  p = Fields(m, p, end, idx, number, &seen);
  --depth;
  return p;
}

// Under the oneof's own name the table keeps the name of the member that is set. If "text" was
// decoded and "image" follows in the oneof "body", `text` is removed and `body` becomes "image".
void Decoder::SetOneof(const MessageInfo& m, const FieldInfo& f, int idx) {
  const Oneof& o = m.oneofs[static_cast<size_t>(f.oneof)];
  PushName(o.nameRef);
  lua_rawget(L, idx);
  if (lua_type(L, -1) == LUA_TSTRING) {
    PushName(f.nameRef);
    if (!lua_rawequal(L, -1, -2)) {
      lua_pushvalue(L, -2);
      lua_pushnil(L);
      lua_rawset(L, idx);
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  PushName(o.nameRef);
  PushName(f.nameRef);
  lua_rawset(L, idx);
}

// The table at `idx` must be on top of the stack, because a hook can replace it in that slot and
// the caller takes the slot as the result.
void Decoder::Message(const MessageInfo& m, const char* p, const char* end, int idx, bool fresh) {
  if (++depth > kMaxDepth)
    luaL_error(L, "message nesting too deep (type '%s')", m.fullName.c_str());
  // Lua guarantees a C function only a small number of stack slots, and each nesting level uses
  // more, so room is reserved per message.
  if (!lua_checkstack(L, 16)) luaL_error(L, "stack overflow");
  Seen seen;
  Fields(m, p, end, idx, 0, fresh ? &seen : nullptr);
  Defaults(m, idx, 0, fresh ? &seen : nullptr);
  --depth;
  // The hook runs after the defaults, so it sees the complete table, and submessages have had
  // theirs already. Returning nil keeps the table; any other value takes its place.
  if (st.options.hooks) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, st.hooksRef);
    lua_getfield(L, -1, m.fullName.c_str());
    if (lua_isfunction(L, -1)) {
      lua_pushvalue(L, idx);
      lua_pushlstring(L, m.fullName.c_str(), m.fullName.size());
      lua_call(L, 2, 1);
      if (!lua_isnil(L, -1))
        lua_replace(L, idx);
      else
        lua_pop(L, 1);
      lua_pop(L, 1);
    } else {
      lua_pop(L, 2);
    }
  }
}

}  // namespace lua::pb
