// The `pb` table: schema loading, encode and decode, hooks, options, states and the hex and
// range helpers (the reflection functions live in Reflection.cpp).
//
// Every function here is a thin Lua-facing shell: it checks its arguments, takes the current
// PbState and hands the walk to the codec (detail/Codec.h), so that argument errors and wire
// errors each come from one place.
#include <fstream>
#include <sstream>

#include "lua/pb/Pb.h"
#include "lua/pb/Wire.h"
#include "lua/pb/detail/Codec.h"

namespace lua::pb {
namespace {

// Offset of the first place a FileDescriptorSet's wire format breaks (1-based), or 0.
int ScanError(std::string_view data) {
  const char* base = data.data();
  const char* p = base;
  const char* end = base + data.size();
  while (p < end) {
    const char* at = p;
    uint64_t tag = 0, len = 0;
    // Field number 0 is not valid on the wire, so a tag byte such as 0x02 (number 0, type 2)
    // counts as a break. The offset returned is that of the tag, even when the value behind it is
    // what is broken.
    if (!GetVarint(p, end, tag) || (tag >> 3) == 0) return static_cast<int>(at - base) + 1;
    switch (tag & 7) {
      case kVarint:
        if (!GetVarint(p, end, len)) return static_cast<int>(at - base) + 1;
        break;
      case kFixed64:
        if (end - p < 8) return static_cast<int>(at - base) + 1;
        p += 8;
        break;
      case kFixed32:
        if (end - p < 4) return static_cast<int>(at - base) + 1;
        p += 4;
        break;
      case kBytes:
        // The length is compared with the bytes left before p moves, so a huge length cannot push
        // p past the end. For the bytes 0A 05 41 the tag announces 5 bytes, 1 is left, and the
        // result is 1.
        if (!GetVarint(p, end, len) || len > static_cast<uint64_t>(end - p)) {
          return static_cast<int>(at - base) + 1;
        }
        p += len;
        break;
      // Group tags (types 3 and 4) end the scan too, as do the unassigned types 6 and 7.
      default:
        return static_cast<int>(at - base) + 1;
    }
  }
  return 0;
}

// Returns true and the offset one past the last byte, or false, an offset and the schema's error
// text. The offset is worked out only after a failed load, by walking the same bytes again with
// ScanError.
int LoadBytes(lua_State* L, std::string_view data) {
  PbState& s = Current(L);
  std::string error;
  if (s.schema.Load(std::string(data), error)) {
    lua_pushboolean(L, 1);
    lua_pushinteger(L, static_cast<lua_Integer>(data.size()) + 1);
    return 2;
  }
  const int at = ScanError(data);
  lua_pushboolean(L, 0);
  // ScanError gives 0 when the top-level fields all have a sound shape; the failure then lies
  // deeper, and the offset reported is one past the end, so 10 bytes give 11.
  lua_pushinteger(L, at ? at : static_cast<lua_Integer>(data.size()) + 1);
  lua_pushlstring(L, error.data(), error.size());
  return 3;
}

int PbLoad(lua_State* L) {
  return LoadBytes(L, DataArg(L, 1));
}

// A file that cannot be opened gives nil and a message, which a script can tell from the false
// that LoadBytes returns for bad contents.
int PbLoadFile(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    lua_pushnil(L);
    lua_pushfstring(L, "cannot open %s", path);
    return 2;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  // LoadBytes takes only a view, so this string has to outlive the call.
  const std::string data = ss.str();
  return LoadBytes(L, data);
}

// The number of arguments picks how much is cleared: none for the whole schema, a type name for
// that type, a type and a field name for one field. A nil counts as a missing argument.
int PbClear(lua_State* L) {
  PbState& s = Current(L);
  if (lua_isnoneornil(L, 1)) {
    s.schema.Clear();
  } else if (lua_isnoneornil(L, 2)) {
    s.schema.ClearType(luaL_checkstring(L, 1));
  } else {
    s.schema.ClearField(luaL_checkstring(L, 1), luaL_checkstring(L, 2));
  }
  return 0;
}

// Encodes the table in argument 2 as the type named in argument 1. With a buffer in argument 3 the
// bytes are appended to it and the buffer itself is returned; otherwise the result is a new
// string.
int PbEncode(lua_State* L) {
  PbState& s = Current(L);
  const MessageInfo& m = CheckMessage(L, s, 1);
  luaL_checktype(L, 2, LUA_TTABLE);
  Buffer* target = lua_isnoneornil(L, 3) ? nullptr : ToBuffer(L, 3);
  if (!lua_isnoneornil(L, 3) && !target) luaL_typerror(L, 3, "pb.Buffer");
  // Fixes the stack layout whatever the caller passed: type, table and buffer in slots 1 to 3, the
  // name table in 4 and the working copy of the message table in 5.
  lua_settop(L, 3);
  // The walk holds references into the schema while hooks can run any Lua code, so the schema is
  // marked busy until this scope ends.
  Busy busy(s.schema);
  const int names = PushNames(L, s);
  lua_pushvalue(L, 2);  // a hook may replace the table in its slot
  std::string local;
  std::string& out = target ? target->data : local;
  if (!target) local.reserve(128);
  Encoder e{L, s, names, out};
  e.Message(m, lua_gettop(L));
  if (target) {
    lua_pushvalue(L, 3);
  } else {
    lua_pushlstring(L, local.data(), local.size());
  }
  return 1;
}

// Missing or nil data decodes as an empty message. A table in argument 3 is filled in place;
// without one a table sized for the type is made.
int PbDecode(lua_State* L) {
  PbState& s = Current(L);
  const MessageInfo& m = CheckMessage(L, s, 1);
  std::string_view data;
  if (!lua_isnoneornil(L, 2)) data = DataArg(L, 2);
  if (!lua_isnoneornil(L, 3)) luaL_checktype(L, 3, LUA_TTABLE);
  lua_settop(L, 3);
  Busy busy(s.schema);
  const int names = PushNames(L, s);
  // The start of the data is the base for the offsets in error messages, so for a slice they count
  // from its current position.
  Decoder d{L, s, names, data.data()};
  const bool fresh = lua_isnil(L, 3);
  if (fresh) {
    d.NewTable(m);
  } else {
    lua_pushvalue(L, 3);
  }
  const int t = lua_gettop(L);
  d.Message(m, data.data(), data.data() + data.size(), t, fresh);
  // Drops what lies above slot t and returns that slot, which by now may hold the value a decode
  // hook put there instead of the table.
  lua_settop(L, t);
  return 1;
}

// Builds the message table from positional arguments, in the order of the type's field list, and
// encodes it. Missing or nil arguments leave their fields out and surplus ones are ignored.
int PbPack(lua_State* L) {
  PbState& s = Current(L);
  const MessageInfo& m = CheckMessage(L, s, 1);
  const int top = lua_gettop(L);
  lua_createtable(L, 0, static_cast<int>(m.fields.size()));
  const int t = lua_gettop(L);
  // Argument 1 is the type, so field i comes from argument i + 2. With three fields and top equal
  // to 3, fields 0 and 1 are set and the loop stops at i = 2.
  for (int i = 0; i < static_cast<int>(m.fields.size()) && i + 2 <= top; ++i) {
    lua_pushlstring(L, m.fields[static_cast<size_t>(i)].name.data(),
                    m.fields[static_cast<size_t>(i)].name.size());
    lua_pushvalue(L, i + 2);
    lua_rawset(L, t);
  }
  // Going through lua_call gives the encoder a stack frame of its own, in which the type and the
  // table sit at the slots 1 and 2 it expects.
  lua_pushcfunction(L, &detail::Guarded<PbEncode>);
  lua_pushvalue(L, 1);
  lua_pushvalue(L, t);
  lua_call(L, 2, 1);
  return 1;
}

int PbUnpack(lua_State* L) {
  PbState& s = Current(L);
  const MessageInfo& m = CheckMessage(L, s, 1);
  // Called for its check alone: PbDecode would take a nil here as an empty message, while unpack
  // insists on data.
  DataArg(L, 2);
  lua_pushcfunction(L, &detail::Guarded<PbDecode>);
  lua_pushvalue(L, 1);
  lua_pushvalue(L, 2);
  lua_call(L, 2, 1);
  const int t = lua_gettop(L);
  luaL_checkstack(L, static_cast<int>(m.fields.size()) + 2, "too many fields to unpack");
  // lua_getfield honours metatables, so defaults supplied through an __index table are returned as
  // well. A field with no value gives nil, which keeps each result at its field's position.
  for (const auto& f : m.fields) lua_getfield(L, t, f.name.c_str());
  return static_cast<int>(m.fields.size());
}

// Returns the hook that was registered before, and replaces it only when a second argument is
// present. `ref` selects the table of decode hooks or of encode hooks.
int SetHook(lua_State* L, int ref) {
  PbState& s = Current(L);
  const MessageInfo& m = CheckMessage(L, s, 1);
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  lua_getfield(L, -1, m.fullName.c_str());
  // The hook table and the old hook have just been pushed, so 2 is taken off the top to get back
  // the number of arguments. An explicit nil is thus told from no argument.
  if (lua_gettop(L) - 2 >= 2) {  // a second argument was given (nil clears)
    if (!lua_isnil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushvalue(L, 2);
    lua_setfield(L, -3, m.fullName.c_str());
  }
  return 1;
}
int PbHook(lua_State* L) {
  return SetHook(L, Current(L).hooksRef);
}
int PbEncodeHook(lua_State* L) {
  return SetHook(L, Current(L).encHooksRef);
}

int PbToHex(lua_State* L) {
  const std::string_view data = DataArg(L, 1);
  auto [off, len] = Range(L, 2, data.size());
  return PushHex(L, data.substr(off, len));
}

int PbFromHex(lua_State* L) {
  size_t n = 0;
  const char* s = luaL_checklstring(L, 1, &n);
  std::string out;
  // The first digit of a byte waits here for its partner; -1 means none is waiting. Whitespace
  // does not reset it, so "4 1" still gives the single byte 0x41.
  int high = -1;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[i];
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
      continue;
    else
      return luaL_error(L, "invalid hex character '%c' at offset %d", c, static_cast<int>(i) + 1);
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) return luaL_error(L, "odd number of hex digits");
  lua_pushlstring(L, out.data(), out.size());
  return 1;
}

int PbResult(lua_State* L) {
  const std::string_view data = DataArg(L, 1);
  // With "hello" and the range 2, -2 the end becomes 4, which gives offset 1, length 3 and the
  // result "ell".
  auto [off, len] = Range(L, 2, data.size());
  lua_pushlstring(L, data.data() + off, len);
  return 1;
}

// pb.option names, in groups: each group sets one setting, and the names of a group are in
// the order of the setting's values (Int64Mode, DefaultsMode, true before false).
const char* const kOptionNames[] = {"enum_as_name",
                                    "enum_as_value",
                                    "int64_as_number",
                                    "int64_as_string",
                                    "int64_as_hexstring",
                                    "auto_default_values",
                                    "no_default_values",
                                    "use_default_values",
                                    "use_default_metatable",
                                    "encode_default_values",
                                    "no_encode_default_values",
                                    "decode_default_array",
                                    "no_decode_default_array",
                                    "decode_default_message",
                                    "no_decode_default_message",
                                    "encode_order",
                                    "no_encode_order",
                                    "enable_hooks",
                                    "disable_hooks",
                                    "enable_enchooks",
                                    "disable_enchooks",
                                    nullptr};

// The index (in kOptionNames) of the option in effect in the group of option `which`.
int OptionInEffect(const Options& o, int which) {
  // Each bound is the last index of a group, and the value of the setting is added to the group's
  // first index. With int64 at HexString (2), asking about option 3 gives 2 + 2 = 4. Adding a name
  // or an enum value means renumbering here and in PbOption.
  if (which <= 1) return o.enumAsName ? 0 : 1;
  if (which <= 4) return 2 + static_cast<int>(o.int64);
  if (which <= 8) return 5 + static_cast<int>(o.defaults);
  if (which <= 10) return o.encodeDefaults ? 9 : 10;
  if (which <= 12) return o.decodeDefaultArray ? 11 : 12;
  if (which <= 14) return o.decodeDefaultMessage ? 13 : 14;
  if (which <= 16) return o.encodeOrder ? 15 : 16;
  if (which <= 18) return o.hooks ? 17 : 18;
  return o.encodeHooks ? 19 : 20;
}

// pb.option(name): sets it; returns it and the option of its group it replaced, so that a
// script can put the previous one back.
int PbOption(lua_State* L) {
  const int which = luaL_checkoption(L, 1, nullptr, kOptionNames);
  Options& o = Current(L).options;
  // Read before the switch changes the setting; afterwards the group would only report the new
  // option.
  const int before = OptionInEffect(o, which);
  switch (which) {
    case 0:
      o.enumAsName = true;
      break;
    case 1:
      o.enumAsName = false;
      break;
    case 2:
      o.int64 = Int64Mode::Number;
      break;
    case 3:
      o.int64 = Int64Mode::String;
      break;
    case 4:
      o.int64 = Int64Mode::HexString;
      break;
    case 5:
      o.defaults = DefaultsMode::Auto;
      break;
    case 6:
      o.defaults = DefaultsMode::None;
      break;
    case 7:
      o.defaults = DefaultsMode::Use;
      break;
    case 8:
      o.defaults = DefaultsMode::Metatable;
      break;
    case 9:
      o.encodeDefaults = true;
      break;
    case 10:
      o.encodeDefaults = false;
      break;
    case 11:
      o.decodeDefaultArray = true;
      break;
    case 12:
      o.decodeDefaultArray = false;
      break;
    case 13:
      o.decodeDefaultMessage = true;
      break;
    case 14:
      o.decodeDefaultMessage = false;
      break;
    case 15:
      o.encodeOrder = true;
      break;  // output is always in field-number order
    case 16:
      o.encodeOrder = false;
      break;
    case 17:
      o.hooks = true;
      break;
    case 18:
      o.hooks = false;
      break;
    case 19:
      o.encodeHooks = true;
      break;
    case 20:
      o.encodeHooks = false;
      break;
  }
  lua_pushstring(L, kOptionNames[which]);
  lua_pushstring(L, kOptionNames[before]);
  return 2;
}

// pb.state() -> current; pb.state(s) installs s and returns the previous; pb.state(nil) installs
// a new empty state and returns the previous.
int PbState_(lua_State* L) {
  PushCurrentState(L);
  // The current state was pushed on top of the arguments, so a top of 1 means there were none,
  // while pb.state(nil) has a top of 2.
  if (lua_gettop(L) == 1) return 1;  // no argument
  const int previous = lua_gettop(L);
  if (lua_isnil(L, 1)) {
    NewState(L);
  } else {
    auto* s = static_cast<PbState*>(lua_touserdata(L, 1));
    // The type and size are checked before the magic number is read, so foreign userdata of
    // another size is never read as a PbState.
    if (lua_type(L, 1) != LUA_TUSERDATA || lua_objlen(L, 1) != sizeof(PbState) ||
        s->magic != kStateMagic) {
      return luaL_typerror(L, 1, "pb.State");
    }
    lua_pushvalue(L, 1);
  }
  SetCurrentState(L);
  lua_pushvalue(L, previous);
  return 1;
}

}  // namespace
}  // namespace lua::pb

extern "C" int luaopen_pb(lua_State* L) {
  using namespace lua::pb;
  // Slices and buffers need their metatables even when only `pb` is opened.
  luaopen_pb_slice(L);
  luaopen_pb_buffer(L);
  // Both openers leave their module table on the stack; only their side effect of registering the
  // metatables is wanted here.
  lua_pop(L, 2);
  lua_createtable(L, 0, 24);
  SetFunctions(L, {{"load", G<PbLoad>},
                   {"loadfile", G<PbLoadFile>},
                   {"clear", G<PbClear>},
                   {"encode", G<PbEncode>},
                   {"decode", G<PbDecode>},
                   {"pack", G<PbPack>},
                   {"unpack", G<PbUnpack>},
                   {"hook", G<PbHook>},
                   {"encode_hook", G<PbEncodeHook>},
                   {"tohex", G<PbToHex>},
                   {"fromhex", G<PbFromHex>},
                   {"result", G<PbResult>},
                   {"option", G<PbOption>},
                   {"state", G<PbState_>}});
  SetReflectionFunctions(L);
  // The openers go into package.preload, so a later require of these names finds them without
  // searching for a file.
  Preload(L, "pb.slice", &luaopen_pb_slice);
  Preload(L, "pb.buffer", &luaopen_pb_buffer);
  Preload(L, "pb.conv", &luaopen_pb_conv);
  Preload(L, "pb.io", &luaopen_pb_io);
  SetLoaded(L, "pb");
  return 1;
}
