// Design: one PbState (schema + options + the Lua tables of hooks and defaults) is current per
// lua_State; pb.state swaps it. Encode and decode are two small recursive walkers over the
// runtime schema (Schema.h). They push field names from an interned name table kept on the
// stack for the whole call, so no field name is hashed per call. Errors inside the walkers
// are Lua errors (luaL_error), which unwind through these frames with their destructors; the
// public functions also run behind the C++ exception boundary.
#include "lua/pb/Pb.h"

#include <lua.hpp>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "lua/Boundary.h"
#include "lua/pb/Schema.h"
#include "lua/pb/Wire.h"

namespace lua::pb {
namespace {

// The address of this variable, not its value, is the registry key of the current state. A light
// userdata key cannot collide with the string keys or the integer refs that also live in the
// registry.
const char kCurrentKey = 0;
// Keyed by address in the same way; holds the metatable shared by the PbState userdata of one Lua
// state.
const char kStateMetaKey = 0;

// The three magic numbers sit first in their structs and are compared after a size check, to tell
// this library's userdata from others that happen to have the same size.
constexpr uint32_t kStateMagic = 0x50425354;
constexpr uint32_t kBufferMagic = 0x50424246;
constexpr uint32_t kSliceMagic = 0x5042534c;
// Counts the outermost message as level 1, so 100 levels pass and the 101st raises an error.
// Without the limit, deep or self-referencing input would exhaust the C stack.
constexpr int kMaxDepth = 100;

// Number is a preference only: values a double cannot hold exactly are still pushed as text (see
// PushInt64).
enum class Int64Mode : uint8_t { Number, String, HexString };
// Auto is settled per message by ModeFor. Use writes the defaults into the decoded table,
// Metatable offers them through __index, and None leaves the fields absent.
enum class DefaultsMode : uint8_t { Auto, None, Use, Metatable };

// These settings belong to a PbState, so swapping the state swaps them too. PbOption is what
// changes them.
struct Options {
  bool enumAsName = true;
  Int64Mode int64 = Int64Mode::Number;
  DefaultsMode defaults = DefaultsMode::Auto;
  bool encodeDefaults = false;
  bool decodeDefaultArray = false;
  bool decodeDefaultMessage = false;
  bool encodeOrder = false;
  bool hooks = false;
  bool encodeHooks = false;
};

// Lives inside a Lua userdata and is built by NewState and torn down by StateGc. The tables it
// needs are held as registry refs. Three of them are caches of schema data, each paired with the
// schema generation it was built for; -1 marks a cache not yet built.
struct PbState {
  uint32_t magic = kStateMagic;
  Schema schema;
  Options options;
  int namesRef = LUA_NOREF;  // array of interned names
  int namesGeneration = -1;
  int hooksRef = LUA_NOREF;     // type name -> decode hook
  int encHooksRef = LUA_NOREF;  // type name -> encode hook
  int defaultsRef = LUA_NOREF;  // type name -> defaults table (dropped on every rebuild)
  int defaultsGeneration = -1;
  // The values are raw pointers into the schema, so the table must be thrown away whenever the
  // generation changes, before any lookup.
  int typesRef = LUA_NOREF;  // type name as scripts write it -> MessageInfo* (per rebuild)
  int typesGeneration = -1;
};

struct Buffer {
  uint32_t magic = kBufferMagic;
  std::string data;
  // Kept as offsets rather than pointers, since data may reallocate while a group is open. They
  // form a stack, so groups can nest and can stay open from one pack call to the next.
  std::vector<size_t> open;  // starts of '(' groups
};

// A cursor over a Lua string. The pointers aim straight into the string's memory, which stays put
// only while `ref` anchors it in the registry.
struct Slice {
  uint32_t magic = kSliceMagic;
  int ref = LUA_NOREF;  // the string viewed
  // The first byte of the whole string, even when the slice covers only a part; positions reported
  // to scripts are counted from here.
  const char* start = nullptr;
  const char* p = nullptr;
  // The limit of the level now entered, not of the whole string. Entering a value narrows it and
  // leaving restores it.
  const char* end = nullptr;
  std::vector<std::pair<const char*, const char*>> levels;  // (p after the value, outer end)
};

// ---- state --------------------------------------------------------------------------------
int StateGc(lua_State* L) {
  // Runs as the __gc of the state userdata: gives back the registry refs, then destroys the C++
  // members. The memory block itself belongs to Lua and is not freed here.
  auto* s = static_cast<PbState*>(lua_touserdata(L, 1));
  for (int ref : {s->namesRef, s->hooksRef, s->encHooksRef, s->defaultsRef, s->typesRef}) {
    if (ref != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, ref);
  }
  s->~PbState();
  return 0;
}

// Leaves the new userdata on top of the stack and returns a pointer into it; the caller has to
// store or pop it. The state is not made current here.
PbState* NewState(lua_State* L) {
  auto* s = static_cast<PbState*>(lua_newuserdata(L, sizeof(PbState)));
  // Constructed before the metatable is attached, so that __gc can never run over raw memory.
  new (s) PbState();
  lua_pushlightuserdata(L, const_cast<char*>(&kStateMetaKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  // The first state made in this Lua state creates the metatable; later ones find it in the
  // registry.
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    lua_createtable(L, 0, 2);
    lua_pushcfunction(L, &StateGc);
    lua_setfield(L, -2, "__gc");
    lua_pushliteral(L, "pb.State");
    lua_setfield(L, -2, "__name");
    lua_pushlightuserdata(L, const_cast<char*>(&kStateMetaKey));
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
  }
  lua_setmetatable(L, -2);
  // These tables exist from the start, so hooks can be set at once and PushDefaultsTable can
  // release its table without checking for one. luaL_ref pops each table, which leaves the
  // userdata on top again.
  for (int* ref : {&s->hooksRef, &s->encHooksRef, &s->defaultsRef}) {
    lua_newtable(L);
    *ref = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  return s;
}

// Finds the state through the registry and makes one on first use, so no function needs a set-up
// step. The stack is left as it was, which callers that count their arguments rely on.
PbState& Current(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&kCurrentKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  auto* s = static_cast<PbState*>(lua_touserdata(L, -1));
  if (!s) {
    lua_pop(L, 1);
    s = NewState(L);
    // With the key pushed, the userdata from NewState is at -2; the copy goes into the registry
    // and the original stays for the pop below.
    lua_pushlightuserdata(L, const_cast<char*>(&kCurrentKey));
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
  }
  // The registry entry keeps the userdata alive after this pop, and with it the reference
  // returned.
  lua_pop(L, 1);
  return *s;
}

// Pushes the interned name table of the current schema; returns its index.
int PushNames(lua_State* L, PbState& s) {
  // Loading or clearing types can change the names, so the table is rebuilt when the schema's
  // generation has moved on and reused in every other call.
  if (s.namesGeneration != s.schema.Generation()) {
    if (s.namesRef != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, s.namesRef);
    const auto& names = s.schema.Names();
    lua_createtable(L, static_cast<int>(names.size()), 0);
    for (size_t i = 0; i < names.size(); ++i) {
      lua_pushlstring(L, names[i].data(), names[i].size());
      // names[i] is stored at index i + 1, the Lua convention; the nameRef numbers of fields, enum
      // values and oneofs are looked up in this table directly.
      lua_rawseti(L, -2, static_cast<int>(i) + 1);
    }
    s.namesRef = luaL_ref(L, LUA_REGISTRYINDEX);
    s.namesGeneration = s.schema.Generation();
  }
  lua_rawgeti(L, LUA_REGISTRYINDEX, s.namesRef);
  return lua_gettop(L);
}

// Raises schema.busy for as long as a walk holds references into the schema. It is a counter
// rather than a flag because a hook may encode or decode again: the inner call makes it 2 and
// brings it back to 1.
struct Busy {
  Schema& schema;
  explicit Busy(Schema& s) : schema(s) { ++schema.busy; }
  ~Busy() { --schema.busy; }
};

// Type names are looked up through a Lua table keyed by the name string the script passed, so
// a repeated encode of the same type costs one interned-string lookup.
const MessageInfo& CheckMessage(lua_State* L, PbState& s, int index) {
  const char* name = luaL_checkstring(L, index);
  // A rebuild of the schema may leave the cached pointers dangling, so the whole table goes, not
  // single entries.
  if (s.typesGeneration != s.schema.Generation()) {
    if (s.typesRef != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, s.typesRef);
    lua_newtable(L);
    s.typesRef = luaL_ref(L, LUA_REGISTRYINDEX);
    s.typesGeneration = s.schema.Generation();
  }
  lua_rawgeti(L, LUA_REGISTRYINDEX, s.typesRef);
  lua_pushvalue(L, index);
  lua_rawget(L, -2);
  // An unknown name gives nil, for which lua_touserdata returns null, so a miss simply falls
  // through to the schema lookup.
  if (const auto* cached = static_cast<const MessageInfo*>(lua_touserdata(L, -1))) {
    lua_pop(L, 2);
    return *cached;
  }
  lua_pop(L, 1);
  const MessageInfo* m = s.schema.FindMessage(name);
  // luaL_error does not return, so m is valid from here on. A failed name is not cached and is
  // looked up again next time.
  if (!m) luaL_error(L, "type '%s' does not exists", name);
  lua_pushvalue(L, index);
  lua_pushlightuserdata(L, const_cast<MessageInfo*>(m));
  lua_rawset(L, -3);
  // Both ways out leave the stack as it was on entry; PbPack and SetHook count stack slots after
  // this call.
  lua_pop(L, 1);
  return *m;
}

// ---- numbers ------------------------------------------------------------------------------
bool Is64(Kind k) {
  // Picks the kinds that go through PushInt64 and may have a text form, because a double cannot
  // hold their full range.
  return k == Kind::Int64 || k == Kind::Uint64 || k == Kind::Sint64 || k == Kind::Fixed64 ||
         k == Kind::Sfixed64;
}
// Covers the 64-bit kinds only; CheckInteger names the unsigned 32-bit kinds itself.
bool IsUnsigned(Kind k) {
  return k == Kind::Uint64 || k == Kind::Fixed64;
}

// Pushes a 64-bit value in the form the int64 option asks for. `bits` is the raw pattern, and
// isUnsigned decides how it is compared and printed.
void PushInt64(lua_State* L, const Options& o, uint64_t bits, bool isUnsigned) {
  const auto s = static_cast<int64_t>(bits);
  // A double holds every integer up to 2^53 exactly. 9007199254740993 (2^53 + 1) would be rounded,
  // so even in Number mode it is pushed as the text "#9007199254740993".
  const bool fits = isUnsigned ? bits <= (1ull << 53) : (s >= -(1ll << 53) && s <= (1ll << 53));
  char text[32];
  if (o.int64 == Int64Mode::Number && fits) {
    lua_pushnumber(L, isUnsigned ? static_cast<lua_Number>(bits) : static_cast<lua_Number>(s));
    return;
  }
  // Hex shows the bit pattern, so -1 becomes "#0xffffffffffffffff". In this mode small values are
  // text as well: 7 gives "#0x7". The text can be fed back to the encoder, as ParseInt64Text reads
  // the same form.
  if (o.int64 == Int64Mode::HexString) {
    std::snprintf(text, sizeof text, "#0x%" PRIx64, bits);
  } else if (isUnsigned) {
    std::snprintf(text, sizeof text, "#%" PRIu64, bits);
  } else {
    std::snprintf(text, sizeof text, "#%" PRId64, s);
  }
  lua_pushstring(L, text);
}

// Parses "#123", "#-123", "#0x7b", "123"; false when it is none of these.
bool ParseInt64Text(const char* s, uint64_t& out) {
  // The leading # is optional here. `out` is written only on success, so callers keep their
  // initial value when the text is refused.
  if (*s == '#') ++s;
  bool neg = false;
  if (*s == '-') {
    neg = true;
    ++s;
  }
  if (!*s) return false;
  char* end = nullptr;
  // strtoull reports overflow only through errno and never clears it, so an earlier ERANGE would
  // otherwise look like a failure of this number.
  errno = 0;
  uint64_t v;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    if (!s[2]) return false;
    v = std::strtoull(s + 2, &end, 16);
  } else {
    // strtoull would itself accept leading spaces and a second sign; asking for a digit first
    // rules out texts such as "--5" or "- 5".
    if (*s < '0' || *s > '9') return false;
    v = std::strtoull(s, &end, 10);
  }
  // Text left over after the digits, as in "12a", makes the whole string invalid.
  if (errno == ERANGE || *end) return false;
  // A negative number is returned as its two's complement pattern, so "#-1" gives
  // 0xffffffffffffffff.
  out = neg ? static_cast<uint64_t>(-static_cast<int64_t>(v)) : v;
  return true;
}

[[noreturn]] void FieldTypeError(lua_State* L, const char* expected, const FieldInfo& f, int idx) {
  luaL_error(L, "%s expected for field '%s', got %s", expected, f.name.c_str(),
             luaL_typename(L, idx));
  // luaL_error never returns but is not declared that way; abort keeps the [[noreturn]] promise
  // towards the compiler.
  std::abort();
}

// The integer value at `idx` for a field of kind `f.kind` (as its 64-bit pattern).
uint64_t CheckInteger(lua_State* L, int idx, const FieldInfo& f) {
  // Numbers are converted by the field's signedness and clamped at the 64-bit limits; strings go
  // through ParseInt64Text. Narrowing to 32 bits is left to the caller.
  if (lua_type(L, idx) == LUA_TNUMBER) {
    const lua_Number d = lua_tonumber(L, idx);
    // NaN and the infinities have to be refused before the casts below, which are undefined for
    // them.
    if (!std::isfinite(d))
      luaL_error(L, "number has no integer representation for field '%s'", f.name.c_str());
    if (IsUnsigned(f.kind) || f.kind == Kind::Uint32 || f.kind == Kind::Fixed32) {
      // A negative number in an unsigned field keeps its two's complement pattern, so -1 becomes
      // 0xffffffffffffffff. The lower clamp keeps the cast inside the range of int64_t.
      if (d < 0) return static_cast<uint64_t>(static_cast<int64_t>(d < -9.2e18 ? -9.2e18 : d));
      // The constant is 2^64; from there on the cast would be undefined, so the largest value is
      // used.
      return d >= 1.8446744073709552e19 ? UINT64_MAX : static_cast<uint64_t>(d);
    }
    // The constant is 2^63, the first double above INT64_MAX. Values at or beyond either end are
    // clamped, and in between the cast drops the fraction: 2.7 gives 2 and -2.7 gives -2.
    if (d >= 9.2233720368547758e18) return static_cast<uint64_t>(INT64_MAX);
    if (d <= -9.2233720368547758e18) return static_cast<uint64_t>(INT64_MIN);
    return static_cast<uint64_t>(static_cast<int64_t>(d));
  }
  if (lua_type(L, idx) == LUA_TSTRING) {
    uint64_t v = 0;
    // The type was tested first, so lua_tostring only sees real strings here and never turns a
    // number in the caller's slot into text.
    if (ParseInt64Text(lua_tostring(L, idx), v)) return v;
    luaL_error(L, "integer format error for field '%s' ('%s')", f.name.c_str(),
               lua_tostring(L, idx));
  }
  FieldTypeError(L, "number", f, idx);
}

double CheckFloat(lua_State* L, int idx, const FieldInfo& f) {
  if (lua_type(L, idx) == LUA_TNUMBER) return lua_tonumber(L, idx);
  if (lua_type(L, idx) == LUA_TSTRING) {
    char* end = nullptr;
    const char* s = lua_tostring(L, idx);
    const double d = std::strtod(s, &end);
    // The whole string has to be a number: "1.5" passes, while "1.5x" and the empty string end in
    // the type error.
    if (end != s && !*end) return d;
  }
  FieldTypeError(L, "number", f, idx);
}

// ---- encoder ------------------------------------------------------------------------------
struct Encoder {
  // The encoder walks a message table in step with the schema. Message visits the fields, Value
  // writes a tag and the value behind it, and Nested or a group leads back into Message.
  // Everything is appended to `out`, except that length bytes are patched afterwards.
  lua_State* L;
  PbState& st;
  // An absolute stack index, since the walk pushes and pops above it all the time.
  int names;
  std::string& out;
  int depth = 0;

  // The wire type of one element. Packed fields and maps do not ask here for their outer tag,
  // which is length-delimited whatever the element kind.
  int WireOf(Kind k) const {
    switch (k) {
      case Kind::Double:
      case Kind::Fixed64:
      case Kind::Sfixed64:
        return kFixed64;
      case Kind::Float:
      case Kind::Fixed32:
      case Kind::Sfixed32:
        return kFixed32;
      case Kind::String:
      case Kind::Bytes:
      case Kind::Message:
        return kBytes;
      case Kind::Group:
        return kGroupStart;
      default:
        return kVarint;
    }
  }

  // Whether the scalar at idx is its type's zero (implicit-presence fields skip it).
  bool IsZero(int idx, const FieldInfo& f) const {
    switch (lua_type(L, idx)) {
      case LUA_TNUMBER:
        // -0.0 compares equal to 0 but has its sign bit set; it is not counted as zero, so the
        // sign survives encoding.
        return lua_tonumber(L, idx) == 0 && !std::signbit(lua_tonumber(L, idx));
      case LUA_TBOOLEAN:
        return !lua_toboolean(L, idx);
      case LUA_TSTRING: {
        size_t n = 0;
        const char* s = lua_tolstring(L, idx, &n);
        if (f.kind == Kind::String || f.kind == Kind::Bytes) return n == 0;
        if (f.kind == Kind::Enum && f.enumType) {
          auto it = f.enumType->byName.find(s);
          // Only a known name with number 0 is a zero. An unknown name is reported as not zero, so
          // that it reaches Scalar and raises the error there.
          return it != f.enumType->byName.end() && it->second == 0;
        }
        uint64_t v = 1;
        // Text such as "#0" or "0x0" in a 64-bit field is zero too. For the other numeric kinds
        // text never counts as zero, so the value is written.
        return Is64(f.kind) && ParseInt64Text(s, v) && v == 0;
      }
      default:
        return false;
    }
  }

  // Writes the value of a scalar (no tag).
  void Scalar(int idx, const FieldInfo& f) {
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
        // Cut to 32 bits, then sign-extended to 64, as the wire format wants for int32. So -1
        // takes ten bytes, and 4294967295 is written as -1.
        PutVarint(out, static_cast<uint64_t>(
                           static_cast<int64_t>(static_cast<int32_t>(CheckInteger(L, idx, f)))));
        break;
      case Kind::Uint32:
        // Keeps the low 32 bits without sign extension: -1 is written as 4294967295 in five bytes.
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
        // Zigzag maps small negative numbers to small codes (-1 to 1, 1 to 2), so they stay short
        // where int32 would need ten bytes.
        PutVarint(out, ZigZag(static_cast<int32_t>(CheckInteger(L, idx, f))));
        break;
      case Kind::Sint64:
        PutVarint(out, ZigZag(static_cast<int64_t>(CheckInteger(L, idx, f))));
        break;
      case Kind::Bool:
        // A number is accepted as well, with 0 as false. This differs from Lua's own rule, where
        // every number is true.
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
        // The length comes from Lua and not from a terminator, so strings with zero bytes in them
        // are written whole.
        PutVarint(out, n);
        out.append(s, n);
        break;
      }
      case Kind::Enum: {
        if (lua_type(L, idx) == LUA_TNUMBER) {
          PutVarint(out, static_cast<uint64_t>(static_cast<int64_t>(lua_tonumber(L, idx))));
        } else if (lua_type(L, idx) == LUA_TSTRING) {
          const char* name = lua_tostring(L, idx);
          const auto* e = f.enumType;
          // Without an enum type there is no map to search and the iterator is an empty one; the
          // test of e comes first below, so that iterator is never compared.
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
      // These kinds have no scalar form; Value sends them to Nested or writes the group tags
      // itself.
      case Kind::Message:
      case Kind::Group:
        break;
    }
  }

  // Writes a sub-message as a length-delimited value.
  void Nested(int idx, const FieldInfo& f) {
    if (lua_type(L, idx) != LUA_TTABLE) FieldTypeError(L, "table", f, idx);
    // An offset rather than a pointer, because writing the message may reallocate `out`.
    const size_t lenAt = out.size();
    out.push_back(0);
    Message(*f.message, idx);
    const size_t len = out.size() - lenAt - 1;
    if (len < 0x80) {
      out[lenAt] = static_cast<char>(len);
    } else {
      std::string prefix;
      PutVarint(prefix, len);
      // Swaps the one placeholder byte for the longer varint and shifts the payload to make room:
      // a length of 300 becomes AC 02. Inner messages are finished first, so an outer length
      // already counts their widened prefixes.
      out.replace(lenAt, 1, prefix);
    }
  }

  // Writes one complete field occurrence, tag and value. Single fields, elements of unpacked
  // repeated fields and map values all come through here.
  void Value(int idx, const FieldInfo& f) {
    if (f.kind == Kind::Message) {
      PutTag(out, f.number, kBytes);
      Nested(idx, f);
    } else if (f.kind == Kind::Group) {
      if (lua_type(L, idx) != LUA_TTABLE) FieldTypeError(L, "table", f, idx);
      // A group has no length prefix; the end tag with the same number closes it, so nothing has
      // to be patched.
      PutTag(out, f.number, kGroupStart);
      Message(*f.message, idx);
      PutTag(out, f.number, kGroupEnd);
    } else {
      PutTag(out, f.number, WireOf(f.kind));
      Scalar(idx, f);
    }
  }

  void Repeated(int idx, const FieldInfo& f) {
    if (lua_type(L, idx) != LUA_TTABLE) FieldTypeError(L, "table", f, idx);
    // Elements 1 to n are taken, with n from Lua's length operator without metamethods. A nil hole
    // inside that range raises a type error instead of being skipped.
    const int n = static_cast<int>(lua_objlen(L, idx));
    // An empty table writes nothing at all, not even a packed block of length 0.
    if (n == 0) return;
    // One tag and one length cover all the elements. Field 4 with 1, 2 and 3 as varints becomes 22
    // 03 01 02 03.
    if (f.packed) {
      PutTag(out, f.number, kBytes);
      const size_t lenAt = out.size();
      out.push_back(0);
      for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, idx, i);
        Scalar(lua_gettop(L), f);
        lua_pop(L, 1);
      }
      const size_t len = out.size() - lenAt - 1;
      if (len < 0x80) {
        out[lenAt] = static_cast<char>(len);
      } else {
        std::string prefix;
        PutVarint(prefix, len);
        out.replace(lenAt, 1, prefix);
      }
      return;
    }
    // Unpacked elements each carry their own tag.
    for (int i = 1; i <= n; ++i) {
      lua_rawgeti(L, idx, i);
      Value(lua_gettop(L), f);
      lua_pop(L, 1);
    }
  }

  void Map(int idx, const FieldInfo& f) {
    if (lua_type(L, idx) != LUA_TTABLE) FieldTypeError(L, "table", f, idx);
    // On the wire a map is a repeated message with the key in field 1 and the value in field 2;
    // each pair of the Lua table is written as one such entry.
    const MessageInfo& entry = *f.message;
    const FieldInfo* key = entry.Find(1);
    const FieldInfo* value = entry.Find(2);
    if (!key || !value) luaL_error(L, "malformed map entry type for field '%s'", f.name.c_str());
    lua_pushnil(L);
    // lua_next chooses the order of the pairs, so a map's bytes have no fixed order. The loop
    // needs the key left unchanged in its slot.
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
      // Key and value are both written even when they are zero; the skipping of zeros in Message
      // does not apply to entries.
      Value(v, *value);
      const size_t len = out.size() - lenAt - 1;
      if (len < 0x80) {
        out[lenAt] = static_cast<char>(len);
      } else {
        std::string prefix;
        PutVarint(prefix, len);
        out.replace(lenAt, 1, prefix);
      }
      // Pops the value only, since lua_next takes the key as its starting point for the next pair.
      lua_pop(L, 1);
    }
  }

  void Message(const MessageInfo& m, int idx) {
    // Guards against tables that contain themselves as well as deep ones. The count is not
    // restored on error, which does no harm, as the encoder ends with the failed call.
    if (++depth > kMaxDepth)
      luaL_error(L, "message nesting too deep (type '%s')", m.fullName.c_str());
    // Each level keeps a few values on the Lua stack while the levels below it run, so room is
    // claimed anew per level.
    if (!lua_checkstack(L, 8)) luaL_error(L, "stack overflow");
    if (st.options.encodeHooks) {
      lua_rawgeti(L, LUA_REGISTRYINDEX, st.encHooksRef);
      lua_getfield(L, -1, m.fullName.c_str());
      if (lua_isfunction(L, -1)) {
        // The hook gets the message table. It may change the table in place and return nothing, or
        // return another table to be encoded instead.
        lua_pushvalue(L, idx);
        lua_call(L, 1, 1);
        if (!lua_isnil(L, -1)) {
          if (!lua_istable(L, -1))
            luaL_error(L, "encode hook of '%s' returned a %s", m.fullName.c_str(),
                       luaL_typename(L, -1));
          // Only the stack slot changes; the parent table still holds the original. That is why
          // PbEncode passes a copy of its argument slot.
          lua_replace(L, idx);
          lua_pushnil(L);  // keeps the two slots popped below
        }
      }
      lua_pop(L, 2);
    }
    for (const FieldInfo& f : m.fields) {
      lua_rawgeti(L, names, f.nameRef);
      // A raw read, so values that come from a defaults metatable are not seen and not encoded.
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
};

// ---- decoder ------------------------------------------------------------------------------
// The fields a decode has set in a table it made itself, so that filling in the defaults needs
// no lookup per field. Messages of more than 64 fields fall back to looking up.
struct Seen {
  uint64_t bits = 0;
  bool tracking = true;
  // Fields from index 64 on leave no mark, so Has says false for them whether or not they were
  // set. Users of this struct have to handle that case, as Fields and Defaults do.
  void Mark(size_t i) { bits |= i < 64 ? (uint64_t{1} << i) : 0; }
  bool Has(size_t i) const { return i < 64 && ((bits >> i) & 1); }
};

// Reads wire data into Lua tables. Message runs Fields over the bytes, then Defaults and then the
// hook; Fields hands each value to ReadValue, which comes back to Message for sub-messages. The
// read position is passed by reference or returned, and values travel on the Lua stack.
struct Decoder {
  lua_State* L;
  PbState& st;
  int names;
  const char* base;
  int depth = 0;

  // Offsets in messages start at 1, like positions in Lua strings.
  int Offset(const char* p) const { return static_cast<int>(p - base) + 1; }

  void PushName(int ref) { lua_rawgeti(L, names, ref); }

  DefaultsMode ModeFor(const MessageInfo& m) const {
    // proto3 messages get their defaults filled in and proto2 messages do not; any other setting
    // applies to both.
    if (st.options.defaults == DefaultsMode::Auto)
      return m.proto3 ? DefaultsMode::Use : DefaultsMode::None;
    return st.options.defaults;
  }

  void PushEnum(const FieldInfo& f, int64_t v) {
    if (st.options.enumAsName && f.enumType) {
      // A number without a name in the enum falls through and is pushed as a number, so unknown
      // values are not lost.
      if (const EnumValue* e = f.enumType->Find(static_cast<int>(v))) {
        PushName(e->nameRef);
        return;
      }
    }
    lua_pushnumber(L, static_cast<lua_Number>(v));
  }

  // Pushes the default of a scalar field.
  void PushDefault(const FieldInfo& f) {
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
        // Without a declared default an enum field defaults to the first value listed, which need
        // not be 0 in proto2.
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
          // Defaults follow the int64 option just as decoded values do, so a script sees one form
          // for both.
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

  bool GetsScalarDefault(const MessageInfo& m, const FieldInfo& f) const {
    // A default for a oneof member would look as if that member had been set, so those stay
    // absent. Arrays and messages are governed by options of their own in Defaults.
    if (f.repeated || f.kind == Kind::Message || f.kind == Kind::Group || f.oneof >= 0)
      return false;
    return !(m.proto3 && f.hasPresence);  // proto3 `optional` keeps its absence
  }

  // Fills the absent-field values the options ask for into the table at idx. With `seen` (a
  // table this decode made), the fields not marked are known to be absent.
  void Defaults(const MessageInfo& m, int idx, int chain, const Seen* seen = nullptr) {
    // The marks cover 64 fields only; for a larger message every field is looked up in the table
    // instead.
    if (seen && m.fields.size() > 64) seen = nullptr;
    const DefaultsMode mode = ModeFor(m);
    if (mode == DefaultsMode::Metatable) {
      PushDefaultsTable(m);
      // Each decoded table gets a small metatable of its own, while the defaults table behind
      // __index is shared by all messages of the type. The defaults cost no slot in the decoded
      // table.
      lua_createtable(L, 0, 1);
      lua_pushvalue(L, -2);
      lua_setfield(L, -2, "__index");
      lua_setmetatable(L, idx);
      lua_pop(L, 1);
    }
    for (const FieldInfo& f : m.fields) {
      const bool array = f.repeated && (mode == DefaultsMode::Use || st.options.decodeDefaultArray);
      const bool scalar = mode == DefaultsMode::Use && GetsScalarDefault(m, f);
      // Default messages can nest, and a type that contains itself would never end; `chain` stops
      // this after 32 levels.
      const bool message = !f.repeated && f.kind == Kind::Message && f.oneof < 0 &&
                           st.options.decodeDefaultMessage && chain < 32;
      if (!array && !scalar && !message) continue;
      PushName(f.nameRef);
      if (seen) {
        // The fields lie in one contiguous array, so the pointer difference is the field's index,
        // the same number Fields has marked.
        if (seen->Has(static_cast<size_t>(&f - m.fields.data()))) {
          lua_pop(L, 1);
          continue;
        }
      } else {
        // The name stays on the stack underneath the lookup, ready for the rawset at the end of
        // the loop. When the field is present, both it and the value found are popped.
        lua_pushvalue(L, -1);
        lua_rawget(L, idx);
        if (!lua_isnil(L, -1)) {
          lua_pop(L, 2);
          continue;
        }
        lua_pop(L, 1);
      }
      if (array) {
        lua_newtable(L);
      } else if (scalar) {
        PushDefault(f);
      } else {
        NewTable(*f.message);
        // The table was made a moment ago, so an empty set of marks states correctly that all its
        // fields are absent.
        const Seen none;
        Defaults(*f.message, lua_gettop(L), chain + 1, &none);
      }
      lua_rawset(L, idx);
    }
  }

  // A table sized for the message's fields (and a oneof's name), so that filling it never
  // rehashes.
  void NewTable(const MessageInfo& m) {
    lua_createtable(L, 0, static_cast<int>(m.fields.size() + m.oneofs.size()));
  }

  // Leaves one table on the stack with the scalar defaults of the type. It is built on first use
  // and kept in the state until the schema's generation changes.
  void PushDefaultsTable(const MessageInfo& m) {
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
        // Fields that get no default are left out, so reading them through __index still gives
        // nil.
        if (!GetsScalarDefault(m, f)) continue;
        PushName(f.nameRef);
        PushDefault(f);
        lua_rawset(L, -3);
      }
      // One copy goes into the cache and the other is the result; the lua_remove below takes out
      // the cache table between it and the caller's values.
      lua_pushvalue(L, -1);
      lua_setfield(L, -3, m.fullName.c_str());
    }
    lua_remove(L, -2);
  }

  [[noreturn]] void Mismatch(const FieldInfo& f, const char* at, int wire) {
    const int expected = ExpectedWire(f);
    luaL_error(L, "type mismatch for field '%s' at offset %d, %s expected for type %s, got %s",
               f.name.c_str(), Offset(at), WireName(expected), TypeWord(f), WireName(wire));
    // Never reached, since luaL_error does not return; it is there for [[noreturn]].
    std::abort();
  }
  // Has to agree with Encoder::WireOf, or messages written here could not be read back.
  static int ExpectedWire(const FieldInfo& f) {
    switch (f.kind) {
      case Kind::Double:
      case Kind::Fixed64:
      case Kind::Sfixed64:
        return kFixed64;
      case Kind::Float:
      case Kind::Fixed32:
      case Kind::Sfixed32:
        return kFixed32;
      case Kind::String:
      case Kind::Bytes:
      case Kind::Message:
        return kBytes;
      case Kind::Group:
        return kGroupStart;
      default:
        return kVarint;
    }
  }
  static const char* TypeWord(const FieldInfo& f) {
    // Indexed by the numeric value of Kind, so the order has to follow that enum's declaration.
    static const char* words[] = {"double",  "float", "int64",    "uint64",   "int32",   "fixed64",
                                  "fixed32", "bool",  "string",   "group",    "message", "bytes",
                                  "uint32",  "enum",  "sfixed32", "sfixed64", "sint32",  "sint64"};
    // Adding the comparison, which is 0 or 1, skips a leading dot: ".pkg.Msg" is shown as
    // "pkg.Msg".
    return f.kind == Kind::Message || f.kind == Kind::Enum
               ? f.typeName.c_str() + (f.typeName[0] == '.')
               : words[static_cast<int>(f.kind)];
  }

  uint64_t Varint(const char*& p, const char* end) {
    // Saved before reading, so the error names the first byte of the varint wherever the read
    // stopped.
    const char* at = p;
    uint64_t v = 0;
    if (!GetVarint(p, end, v)) luaL_error(L, "invalid varint value at offset %d", Offset(at));
    return v;
  }

  // Reads one scalar of field f encoded with `wire` at p and pushes it.
  void ReadScalar(const FieldInfo& f, const char*& p, const char* end) {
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
          // All three kinds share the eight bytes; only fixed64 is taken as unsigned. The int64
          // option then decides whether a number or text is pushed.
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
          // The same 32 bits as for fixed32, taken as signed: 0xffffffff gives -1 here and
          // 4294967295 there.
          lua_pushnumber(L, static_cast<int32_t>(v));
        }
        return;
      }
      default:
        break;
    }
    // The kinds with a fixed width have returned by now; the rest are varints, read once and
    // interpreted below.
    const uint64_t v = Varint(p, end);
    switch (f.kind) {
      case Kind::Int32:
        // Keeps the low 32 bits, so a -1 sent as ten bytes comes back as -1.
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
        // Enum numbers are 32-bit signed values, so negative ones are recovered here before the
        // name is looked up.
        PushEnum(f, static_cast<int64_t>(static_cast<int32_t>(v)));
        break;
      default:
        lua_pushnumber(L, static_cast<lua_Number>(v));
        break;
    }
  }

  // Reads a length prefix at p; returns the end of the value and moves p to its start.
  const char* Bytes(const char*& p, const char* end) {
    const uint64_t len = Varint(p, end);
    // Compared with what is left before adding, so a forged length cannot make the pointer
    // overflow.
    if (len > static_cast<uint64_t>(end - p)) {
      luaL_error(L, "unfinished bytes (len %d at offset %d)",
                 static_cast<int>(std::min<uint64_t>(len, INT32_MAX)), Offset(p));
    }
    return p + len;
  }

  // Pushes the value of field f (non-repeated view: one element).
  void ReadValue(const FieldInfo& f, int wire, const char* tagEnd, const char*& p, const char* end,
                 int existing) {
    if (f.kind == Kind::Message) {
      if (wire != kBytes) Mismatch(f, tagEnd, wire);
      const char* vend = Bytes(p, end);
      // `existing` is the stack index of the field's present value, or 0 when there is none.
      // Anything that is not a table is ignored and replaced by a new one.
      const bool merge = existing && lua_istable(L, existing);
      if (merge) {
        lua_pushvalue(L, existing);  // a repeated occurrence merges into the first
      } else {
        NewTable(*f.message);
      }
      // The table is on top of the stack and a hook may swap it in that slot, so what is left
      // there is the value to store. Passing !merge tells Message whether absent fields are known.
      Message(*f.message, p, vend, lua_gettop(L), !merge);
      p = vend;
      return;
    }
    if (f.kind == Kind::Group) {
      if (wire != kGroupStart) Mismatch(f, tagEnd, wire);
      NewTable(*f.message);
      Seen seen;
      // GroupBody reads up to and including the end tag and returns the position behind it. It
      // only reads fields, so the defaults are filled in here.
      p = GroupBody(*f.message, p, end, lua_gettop(L), f.number, seen);
      Defaults(*f.message, lua_gettop(L), 0, &seen);
      return;
    }
    if (f.kind == Kind::String || f.kind == Kind::Bytes) {
      if (wire != kBytes) Mismatch(f, tagEnd, wire);
      const char* vend = Bytes(p, end);
      // Lua makes its own copy, so the result does not depend on the input staying alive.
      lua_pushlstring(L, p, static_cast<size_t>(vend - p));
      p = vend;
      return;
    }
    if (wire != ExpectedWire(f)) Mismatch(f, tagEnd, wire);
    // The wire type has been checked, so ReadScalar can go by the field's kind alone.
    ReadScalar(f, p, end);
  }

  // Pops the value on top and stores it behind the last element.
  void Append(int array) { lua_rawseti(L, array, static_cast<int>(lua_objlen(L, array)) + 1); }

  // Pushes the array of field f in table idx, making it when absent.
  int ArrayOf(const FieldInfo& f, int idx, bool mayExist = true) {
    if (mayExist) {
      PushName(f.nameRef);
      lua_rawget(L, idx);
    } else {
      // The marks have shown that the field is still unset; pushing nil saves the lookup and leads
      // into the same path as a failed one.
      lua_pushnil(L);
    }
    // Anything but a table is replaced by a new array. It is stored in the message at once, so
    // later elements only touch the array. The caller pops it.
    if (!lua_istable(L, -1)) {
      lua_pop(L, 1);
      lua_newtable(L);
      PushName(f.nameRef);
      lua_pushvalue(L, -2);
      lua_rawset(L, idx);
    }
    return lua_gettop(L);
  }

  void MapEntry(const FieldInfo& f, const char* p, const char* end, int idx) {
    const MessageInfo& entry = *f.message;
    const FieldInfo* kf = entry.Find(1);
    const FieldInfo* vf = entry.Find(2);
    const int map = ArrayOf(f, idx);
    // Stack slots of the key and value read so far; 0 means not seen yet. The two may arrive in
    // either order.
    int key = 0, value = 0;
    while (p < end) {
      const char* tagAt = p;
      const uint64_t tag = Varint(p, end);
      const int number = static_cast<int>(tag >> 3);
      const int wire = static_cast<int>(tag & 7);
      const FieldInfo* which = number == 1 ? kf : number == 2 ? vf : nullptr;
      if (!which) {
        // Fields other than 1 and 2 in an entry are passed over.
        p = Skip(wire, tagAt, p, end, number);
        continue;
      }
      // When the value occurs twice and is a message, the second occurrence is merged into the
      // first.
      ReadValue(*which, wire, p, p, end, which == vf && value ? value : 0);
      if (which == kf) {
        // A repeated key or value moves into the slot already in use, so the last one counts and
        // the stack does not grow.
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
    // An encoder may omit a key or value that equals its default, so an absent one stands for the
    // default. An empty entry in a string-to-int32 map stores 0 under "".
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
    // Storing under a nil key would raise a Lua error, so such an entry is dropped. With equal
    // keys in several entries the later entry wins.
    if (key && value && !lua_isnil(L, key)) {
      lua_pushvalue(L, key);
      lua_pushvalue(L, value);
      lua_rawset(L, map);
    }
    // Removes the key, the value and the map itself, however many of them were pushed.
    lua_settop(L, map - 1);
  }

  // Passes over a value without storing it and returns the position behind it. Unknown fields
  // therefore do not show up in the decoded table, but their form is still checked.
  const char* Skip(int wire, const char* tagAt, const char* p, const char* end, int number) {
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
      case kGroupStart: {
        // Groups nest without a length, so skipping recurses and shares the depth limit with the
        // messages being decoded.
        if (++depth > kMaxDepth)
          luaL_error(L, "group nesting too deep at offset %d", Offset(tagAt));
        while (true) {
          if (p >= end) luaL_error(L, "unfinished group at offset %d", Offset(tagAt));
          const char* at = p;
          const uint64_t tag = Varint(p, end);
          if ((tag & 7) == kGroupEnd) {
            // The end tag must carry the number of the group it closes; any other number means the
            // nesting is broken.
            if (static_cast<int>(tag >> 3) != number)
              luaL_error(L, "mismatched group end at offset %d", Offset(at));
            --depth;
            return p;
          }
          // A nested group is skipped with its own number, taken from the tag just read.
          p = Skip(static_cast<int>(tag & 7), at, p, end, static_cast<int>(tag >> 3));
        }
      }
      default:
        luaL_error(L, "invalid wire type %d at offset %d", wire, Offset(tagAt));
    }
    return p;
  }

  // Decodes fields until `end`, or (groups) until the matching end tag; returns where it stopped.
  const char* Fields(const MessageInfo& m, const char* p, const char* end, int idx, int group,
                     Seen* seen) {
    while (p < end) {
      const char* tagAt = p;
      const uint64_t tag = Varint(p, end);
      const int number = static_cast<int>(tag >> 3);
      const int wire = static_cast<int>(tag & 7);
      if (wire == kGroupEnd) {
        // Inside a group (`group` is not 0) the matching end tag finishes the loop, and p already
        // stands behind it. An end tag anywhere else is an error.
        if (group && number == group) return p;
        luaL_error(L, "unexpected group end at offset %d", Offset(tagAt));
      }
      // Field numbers start at 1 and the wire types end at 5, so other tags mean damaged data.
      if (number <= 0 || wire > 5) luaL_error(L, "invalid tag at offset %d", Offset(tagAt));
      const FieldInfo* f = m.Find(number);
      if (!f) {
        p = Skip(wire, tagAt, p, end, number);
        continue;
      }
      const auto fieldIndex = static_cast<size_t>(f - m.fields.data());
      // True when the field may already have a value: the caller supplied the table, the field was
      // met before, or its index is beyond the marks. It has to be worked out before Mark sets the
      // bit. When false, the lookups below are saved.
      const bool before = !seen || seen->Has(fieldIndex) || fieldIndex >= 64;
      if (seen) seen->Mark(fieldIndex);
      if (f->isMap) {
        if (wire != kBytes) Mismatch(*f, p, wire);
        const char* vend = Bytes(p, end);
        // An entry gets its own end, so a damaged one cannot read into the fields that follow.
        MapEntry(*f, p, vend, idx);
        p = vend;
        continue;
      }
      if (f->repeated) {
        const int array = ArrayOf(*f, idx, before);
        const bool scalar = f->kind != Kind::Message && f->kind != Kind::Group &&
                            f->kind != Kind::String && f->kind != Kind::Bytes;
        // Packed data is accepted whether or not the schema declares the field packed. Strings,
        // bytes, messages and groups are excluded, since for them this wire type is one element.
        if (scalar && wire == kBytes) {  // packed
          const char* vend = Bytes(p, end);
          // Starts from the present length, so several packed blocks, or a mix of packed and
          // single elements, all append to one array.
          int n = static_cast<int>(lua_objlen(L, array));
          while (p < vend) {
            // Limited by vend, so that an element cut off at the end of the block is an error and
            // does not continue into the next field.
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
      int existing = 0;
      // Only messages merge with an earlier occurrence; for other single fields the later value
      // overwrites.
      if (f->kind == Kind::Message && before) {
        PushName(f->nameRef);
        lua_rawget(L, idx);
        existing = lua_gettop(L);
      }
      // The name goes below the value, in the order lua_rawset takes them.
      PushName(f->nameRef);
      ReadValue(*f, wire, p, p, end, existing);
      lua_rawset(L, idx);
      if (existing) lua_pop(L, 1);
      if (f->oneof >= 0) SetOneof(m, *f, idx);
    }
    // Only the end tag may finish a group, so running out of data here means it is missing.
    if (group) luaL_error(L, "unfinished group at offset %d", Offset(end));
    return p;
  }

  const char* GroupBody(const MessageInfo& m, const char* p, const char* end, int idx, int number,
                        Seen& seen) {
    if (++depth > kMaxDepth)
      luaL_error(L, "message nesting too deep (type '%s')", m.fullName.c_str());
    // Passing the group's number makes Fields stop at the matching end tag.
    p = Fields(m, p, end, idx, number, &seen);
    --depth;
    return p;
  }

  // Records which member of a oneof is set, clearing the member set before it.
  void SetOneof(const MessageInfo& m, const FieldInfo& f, int idx) {
    // The decoded table holds an extra entry under the oneof's own name, whose value is the name
    // of the member that is set. The member's value has been stored before this runs.
    const Oneof& o = m.oneofs[static_cast<size_t>(f.oneof)];
    PushName(o.nameRef);
    lua_rawget(L, idx);
    if (lua_type(L, -1) == LUA_TSTRING) {
      PushName(f.nameRef);
      // When the same member occurs again, its value must stay; only a different member is
      // cleared. If "a" was set and "b" arrives, t.a becomes nil and the oneof's entry changes to
      // "b".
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

  // Decodes into the table at idx; `fresh`: the table was made by this decode (so absent fields
  // are known without looking), and gets its defaults here, before any hook sees it.
  void Message(const MessageInfo& m, const char* p, const char* end, int idx, bool fresh) {
    if (++depth > kMaxDepth)
      luaL_error(L, "message nesting too deep (type '%s')", m.fullName.c_str());
    // Room for the values one level keeps on the stack while deeper levels run.
    if (!lua_checkstack(L, 16)) luaL_error(L, "stack overflow");
    Seen seen;
    // Group number 0 means there is no enclosing group, so an end tag at this level is an error.
    // The marks are passed only for a table this decode made, as another may hold values already.
    Fields(m, p, end, idx, 0, fresh ? &seen : nullptr);
    Defaults(m, idx, 0, fresh ? &seen : nullptr);
    --depth;
    if (st.options.hooks) {
      lua_rawgeti(L, LUA_REGISTRYINDEX, st.hooksRef);
      lua_getfield(L, -1, m.fullName.c_str());
      if (lua_isfunction(L, -1)) {
        // The hook receives the finished table and the full type name. A result other than nil
        // takes the table's place in its slot and is what the caller stores or returns.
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
};

// ---- helpers for data arguments -----------------------------------------------------------
Buffer* ToBuffer(lua_State* L, int i) {
  // The size is compared before the magic number is read, as foreign userdata may be too small to
  // hold one. Returns null rather than raising, so callers can try other types.
  if (lua_type(L, i) != LUA_TUSERDATA || lua_objlen(L, i) != sizeof(Buffer)) return nullptr;
  auto* b = static_cast<Buffer*>(lua_touserdata(L, i));
  return b->magic == kBufferMagic ? b : nullptr;
}
Slice* ToSlice(lua_State* L, int i) {
  if (lua_type(L, i) != LUA_TUSERDATA || lua_objlen(L, i) != sizeof(Slice)) return nullptr;
  auto* s = static_cast<Slice*>(lua_touserdata(L, i));
  return s->magic == kSliceMagic ? s : nullptr;
}

// Bytes of a string, slice (what is left of it) or buffer argument.
std::string_view DataArg(lua_State* L, int i) {
  // Strings only; a number is refused. The view returned points into the Lua string or the buffer,
  // so it must be used while that value is on the stack and before the buffer changes.
  if (lua_type(L, i) == LUA_TSTRING) {
    size_t n = 0;
    const char* s = lua_tolstring(L, i, &n);
    return {s, n};
  }
  // Counts from the current position, so what a slice has already read is not included.
  if (Slice* s = ToSlice(L, i)) return {s->p, static_cast<size_t>(s->end - s->p)};
  if (Buffer* b = ToBuffer(L, i)) return b->data;
  luaL_typerror(L, i, "string");
  return {};
}

// Lua-style [i, j] range over a length.
std::pair<size_t, size_t> Range(lua_State* L, int i, size_t len) {
  auto pos = [&](int idx, lua_Integer def) {
    lua_Integer v = luaL_optinteger(L, idx, def);
    // Negative positions count from the end. With length 5, -3 becomes 3 and -1 becomes 5, which
    // gives offset 2 and length 3.
    if (v < 0) v += static_cast<lua_Integer>(len) + 1;
    return v;
  };
  lua_Integer a = pos(i, 1), b = pos(i + 1, -1);
  if (a < 1) a = 1;
  if (b > static_cast<lua_Integer>(len)) b = static_cast<lua_Integer>(len);
  // Ranges that are empty or start past the end give offset 0 and length 0, so the result can be
  // used on any data, even with a length of 0.
  if (a > b) return {0, 0};
  return {static_cast<size_t>(a - 1), static_cast<size_t>(b - a + 1)};
}

// Offset of the first place a FileDescriptorSet's wire format breaks (1-based), or 0.
int ScanError(std::string_view data) {
  const char* base = data.data();
  const char* p = base;
  const char* end = base + data.size();
  while (p < end) {
    const char* at = p;
    uint64_t tag = 0, len = 0;
    // A tag with field number 0 breaks the format as much as an unreadable one does. The position
    // of the tag is reported in every case below, not that of its value.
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
        // Checks the length against the remaining bytes before p is moved by it.
        if (!GetVarint(p, end, len) || len > static_cast<uint64_t>(end - p)) {
          return static_cast<int>(at - base) + 1;
        }
        p += len;
        break;
      // Groups and unassigned wire types are treated as breaks, since no length is known by which
      // to step over them.
      default:
        return static_cast<int>(at - base) + 1;
    }
  }
  return 0;
}

// ---- pb.* ---------------------------------------------------------------------------------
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
  // Offset 0 means the top-level shape is sound, so the position one past the end is given
  // instead.
  lua_pushinteger(L, at ? at : static_cast<lua_Integer>(data.size()) + 1);
  lua_pushlstring(L, error.data(), error.size());
  return 3;
}

int PbLoad(lua_State* L) {
  // Accepts a string, a slice or a buffer, through DataArg.
  return LoadBytes(L, DataArg(L, 1));
}

int PbLoadFile(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    lua_pushnil(L);
    lua_pushfstring(L, "cannot open %s", path);
    return 2;
  }
  std::ostringstream ss;
  // An empty file sets the fail bit of ss because nothing was inserted, but ss.str() is still the
  // empty string that is wanted.
  ss << in.rdbuf();
  const std::string data = ss.str();
  return LoadBytes(L, data);
}

int PbClear(lua_State* L) {
  PbState& s = Current(L);
  // Trailing nils count as missing arguments, so the arguments given select the whole schema, one
  // type or one field.
  if (lua_isnoneornil(L, 1)) {
    s.schema.Clear();
  } else if (lua_isnoneornil(L, 2)) {
    s.schema.ClearType(luaL_checkstring(L, 1));
  } else {
    s.schema.ClearField(luaL_checkstring(L, 1), luaL_checkstring(L, 2));
  }
  return 0;
}

int PbEncode(lua_State* L) {
  PbState& s = Current(L);
  const MessageInfo& m = CheckMessage(L, s, 1);
  luaL_checktype(L, 2, LUA_TTABLE);
  Buffer* target = lua_isnoneornil(L, 3) ? nullptr : ToBuffer(L, 3);
  if (!lua_isnoneornil(L, 3) && !target) luaL_typerror(L, 3, "pb.Buffer");
  // Pads or cuts the stack to three slots, so the name table lands in slot 4 and the table to
  // encode in slot 5 in every call.
  lua_settop(L, 3);
  Busy busy(s.schema);
  const int names = PushNames(L, s);
  lua_pushvalue(L, 2);  // a hook may replace the table in its slot
  std::string local;
  // With a buffer the encoder appends behind the bytes already in it; positions inside the encoder
  // are absolute offsets in that string.
  std::string& out = target ? target->data : local;
  if (!target) local.reserve(128);
  Encoder e{L, s, names, out};
  e.Message(m, lua_gettop(L));
  if (target) {
    // The buffer itself is returned, which allows calls on it to be chained.
    lua_pushvalue(L, 3);
  } else {
    lua_pushlstring(L, local.data(), local.size());
  }
  return 1;
}

int PbDecode(lua_State* L) {
  PbState& s = Current(L);
  const MessageInfo& m = CheckMessage(L, s, 1);
  std::string_view data;
  // Without data the view is empty, and the result is a message with nothing but its defaults.
  if (!lua_isnoneornil(L, 2)) data = DataArg(L, 2);
  if (!lua_isnoneornil(L, 3)) luaL_checktype(L, 3, LUA_TTABLE);
  lua_settop(L, 3);
  Busy busy(s.schema);
  const int names = PushNames(L, s);
  Decoder d{L, s, names, data.data()};
  // Only a table made here can be assumed empty; one handed in by the script is looked up field by
  // field and merged into.
  const bool fresh = lua_isnil(L, 3);
  if (fresh) {
    d.NewTable(m);
  } else {
    lua_pushvalue(L, 3);
  }
  const int t = lua_gettop(L);
  d.Message(m, data.data(), data.data() + data.size(), t, fresh);
  // Leaves slot t on top, holding the decoded table or a hook's replacement for it.
  lua_settop(L, t);
  return 1;
}

int PbPack(lua_State* L) {
  PbState& s = Current(L);
  const MessageInfo& m = CheckMessage(L, s, 1);
  const int top = lua_gettop(L);
  lua_createtable(L, 0, static_cast<int>(m.fields.size()));
  const int t = lua_gettop(L);
  // Argument i + 2 supplies field i. The loop ends at whichever runs out first, the fields or the
  // arguments.
  for (int i = 0; i < static_cast<int>(m.fields.size()) && i + 2 <= top; ++i) {
    lua_pushlstring(L, m.fields[static_cast<size_t>(i)].name.data(),
                    m.fields[static_cast<size_t>(i)].name.size());
    lua_pushvalue(L, i + 2);
    lua_rawset(L, t);
  }
  // Called as a separate Lua function, so that the encoder finds the type and the table in slots 1
  // and 2 and sees no buffer argument.
  lua_pushcfunction(L, &detail::Guarded<PbEncode>);
  lua_pushvalue(L, 1);
  lua_pushvalue(L, t);
  lua_call(L, 2, 1);
  return 1;
}

int PbUnpack(lua_State* L) {
  PbState& s = Current(L);
  const MessageInfo& m = CheckMessage(L, s, 1);
  // Raises the argument error for missing data, which the decoder would accept as empty.
  DataArg(L, 2);
  lua_pushcfunction(L, &detail::Guarded<PbDecode>);
  lua_pushvalue(L, 1);
  lua_pushvalue(L, 2);
  lua_call(L, 2, 1);
  const int t = lua_gettop(L);
  // The type decides how many values are pushed, so the room is checked against its field count.
  luaL_checkstack(L, static_cast<int>(m.fields.size()) + 2, "too many fields to unpack");
  // A normal field access rather than a raw one, so defaults behind a metatable are returned too.
  for (const auto& f : m.fields) lua_getfield(L, t, f.name.c_str());
  return static_cast<int>(m.fields.size());
}

const char* KindWord(const MessageInfo& m) {
  return m.mapEntry ? "map" : "message";
}

// Collects one row per type, holding full name, short name and kind, and returns a function for
// Lua's generic for. The rows are a snapshot, so the schema may change while a script iterates.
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
  // The list and this counter become upvalues 1 and 2 of the closure, so every iterator keeps its
  // own position.
  lua_pushinteger(L, 0);
  lua_pushcclosure(
      L,
      [](lua_State* L) -> int {
        const int i = static_cast<int>(lua_tointeger(L, lua_upvalueindex(2))) + 1;
        lua_pushinteger(L, i);
        lua_replace(L, lua_upvalueindex(2));
        lua_rawgeti(L, lua_upvalueindex(1), i);
        if (lua_isnil(L, -1)) return 1;
        // After each push the row lies one slot deeper, so -k still finds it: at -1 for k = 1, at
        // -2 for k = 2 and at -3 for k = 3.
        for (int k = 1; k <= 3; ++k) lua_rawgeti(L, -k, k);
        return 3;
      },
      2);
  return 1;
}

int PbType(lua_State* L) {
  PbState& s = Current(L);
  const char* name = luaL_checkstring(L, 1);
  // Messages are searched before enums. A name that is neither gives no results at all, not an
  // error.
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
  // Reports only defaults written in the schema; an implied zero is given as nil.
  if (!f.hasDefault) {
    lua_pushnil(L);
    return;
  }
  const int names = PushNames(L, s);
  // PushDefault reads no wire data, so the decoder needs no base pointer.
  Decoder d{L, s, names, nullptr};
  d.PushDefault(f);
  lua_remove(L, names);
}

const char* Label(const FieldInfo& f) {
  // Packed replaces "repeated" in the answer, and a field without any label is reported as
  // optional.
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
    // An enum's values are listed like fields, with the enum's full name in the type column.
    for (const auto& v : e->values) add(v.name, v.number, e->fullName);
  } else {
    return 0;
  }
  lua_pushinteger(L, 0);
  // The same iterator scheme as in PbTypes: the rows in upvalue 1 and the last index in upvalue 2.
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
  // A number is looked up as the field number, anything else as the field name. Checking the type
  // first keeps a numeric argument from being read as a name.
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
    // Members of a oneof give seven results instead of five; the oneof's index is shifted to start
    // at 1.
    lua_pushinteger(L, f->oneof + 1);
    return 7;
  }
  return 5;
}

int PbEnum(lua_State* L) {
  PbState& s = Current(L);
  const EnumInfo* e = s.schema.FindEnum(luaL_checkstring(L, 1));
  if (!e) return 0;
  // Works in both directions: a number gives the name and a name gives the number. When nothing
  // matches there is no result.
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

int PbDefaults(lua_State* L) {
  PbState& s = Current(L);
  const MessageInfo& m = CheckMessage(L, s, 1);
  const int top = lua_gettop(L);
  const int names = PushNames(L, s);
  Decoder d{L, s, names, nullptr};
  d.PushDefaultsTable(m);  // makes the cache current as well
  // The table returned is the one in effect before; a second argument then takes its place in the
  // cache. With nil the entry is removed and built afresh on next use. A replacement lasts only
  // until the schema's generation changes.
  if (top >= 2) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, s.defaultsRef);
    lua_pushvalue(L, 2);
    lua_setfield(L, -2, m.fullName.c_str());
    lua_pop(L, 1);
  }
  return 1;
}

int SetHook(lua_State* L, int ref) {
  PbState& s = Current(L);
  const MessageInfo& m = CheckMessage(L, s, 1);
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  lua_getfield(L, -1, m.fullName.c_str());
  // Two slots above the arguments are in use by now, the hook table and the previous hook; without
  // them the top is the argument count.
  if (lua_gettop(L) - 2 >= 2) {  // a second argument was given (nil clears)
    if (!lua_isnil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushvalue(L, 2);
    // The hook table is at -3, under the old and the new hook. Storing nil removes the entry, and
    // the old hook remains on top as the result.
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

int PushHex(lua_State* L, std::string_view data) {
  std::string out;
  // Two digits and a space per byte; the space is missing before the first, so this is slightly
  // more than needed.
  out.reserve(data.size() * 3);
  static const char digits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < data.size(); ++i) {
    if (i) out.push_back(' ');
    // char may be signed, and a byte such as 0xAF would then give a negative index into the
    // digits.
    const auto b = static_cast<uint8_t>(data[i]);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  lua_pushlstring(L, out.data(), out.size());
  return 1;
}

int PbToHex(lua_State* L) {
  const std::string_view data = DataArg(L, 1);
  // Without a range the defaults 1 and -1 select all the data.
  auto [off, len] = Range(L, 2, data.size());
  return PushHex(L, data.substr(off, len));
}

int PbFromHex(lua_State* L) {
  size_t n = 0;
  const char* s = luaL_checklstring(L, 1, &n);
  std::string out;
  // Holds the first digit of a pair, or -1 between bytes. Whitespace is skipped wherever it
  // stands, even inside a pair.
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
      // For "41" this joins 4 and 1 to 4 << 4 | 1 = 65, the letter A.
      out.push_back(static_cast<char>(high << 4 | v));
      high = -1;
    }
  }
  // A digit still waiting at the end has no partner, so the input is refused rather than padded.
  if (high >= 0) return luaL_error(L, "odd number of hex digits");
  lua_pushlstring(L, out.data(), out.size());
  return 1;
}

int PbResult(lua_State* L) {
  const std::string_view data = DataArg(L, 1);
  auto [off, len] = Range(L, 2, data.size());
  lua_pushlstring(L, data.data() + off, len);
  return 1;
}

int PbOption(lua_State* L) {
  static const char* const names[] = {"enum_as_name",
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
  // The name is required, and one that is not in the list raises an argument error.
  const int which = luaL_checkoption(L, 1, nullptr, names);
  Options& o = Current(L).options;
  // The case numbers are positions in `names`, so the two have to be changed together. Each
  // setting has one case per value.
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
  return 0;
}

// pb.state() -> current; pb.state(s) installs s and returns the previous; pb.state(nil) installs
// a new empty state and returns the previous.
int PbState_(lua_State* L) {
  // Called to make sure that a state exists before the registry is read; it leaves nothing on the
  // stack, which the argument count below depends on.
  Current(L);
  lua_pushlightuserdata(L, const_cast<char*>(&kCurrentKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  // Only the pushed state is on the stack when no argument was given, while an explicit nil makes
  // the top 2.
  if (lua_gettop(L) == 1) return 1;  // no argument
  const int previous = lua_gettop(L);
  if (lua_isnil(L, 1)) {
    NewState(L);
  } else {
    auto* s = static_cast<PbState*>(lua_touserdata(L, 1));
    // The checks run from type to size to magic number, so the memory is read as a PbState only
    // once it is known to be userdata of that size.
    if (lua_type(L, 1) != LUA_TUSERDATA || lua_objlen(L, 1) != sizeof(PbState) ||
        s->magic != kStateMagic) {
      return luaL_typerror(L, 1, "pb.State");
    }
    lua_pushvalue(L, 1);
  }
  lua_pushlightuserdata(L, const_cast<char*>(&kCurrentKey));
  // Moves the key below the new state, the order lua_rawset wants. The previous state stays on the
  // stack, so it survives until it is returned.
  lua_insert(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
  lua_pushvalue(L, previous);
  return 1;
}

// ---- pb.slice and pb.buffer ---------------------------------------------------------------
Slice& CheckSlice(lua_State* L, int i) {
  Slice* s = ToSlice(L, i);
  if (!s) luaL_typerror(L, i, "pb.Slice");
  return *s;
}
Buffer& CheckBuffer(lua_State* L, int i) {
  Buffer* b = ToBuffer(L, i);
  if (!b) luaL_typerror(L, i, "pb.Buffer");
  return *b;
}

int SliceGc(lua_State* L) {
  Slice& s = CheckSlice(L, 1);
  if (s.ref != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, s.ref);
  s.ref = LUA_NOREF;
  s.~Slice();
  return 0;
}

void ResetSlice(lua_State* L, Slice& s, int dataIndex, int rangeIndex) {
  // Lets go of the old string first and leaves the slice empty, so an error in the arguments below
  // cannot leave pointers into a string no longer held.
  if (s.ref != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, s.ref);
  s.ref = LUA_NOREF;
  s.levels.clear();
  s.start = s.p = s.end = nullptr;
  if (lua_isnoneornil(L, dataIndex)) return;
  std::string_view data = DataArg(L, dataIndex);
  std::string copy;
  if (lua_type(L, dataIndex) != LUA_TSTRING) {
    lua_pushlstring(L, data.data(), data.size());  // slices of buffers keep their own copy
  } else {
    lua_pushvalue(L, dataIndex);
  }
  size_t n = 0;
  // The pointer stays valid after luaL_ref has popped the string, because the registry then holds
  // the string itself.
  const char* bytes = lua_tolstring(L, -1, &n);
  s.ref = luaL_ref(L, LUA_REGISTRYINDEX);
  auto [off, len] = Range(L, rangeIndex, n);
  // Offsets count from the start of the string even for a part of it: with "hello" and the range 2
  // to 4, the first position reported is 2.
  s.start = bytes;
  s.p = bytes + off;
  s.end = bytes + off + len;
}

int SliceNew(lua_State* L) {
  lua_settop(L, 3);  // the new slice goes above data, i and j
  auto* s = static_cast<Slice*>(lua_newuserdata(L, sizeof(Slice)));
  // Built before the metatable is set, so the collector never finalizes raw memory.
  new (s) Slice();
  luaL_getmetatable(L, "pb.Slice");
  lua_setmetatable(L, -2);
  ResetSlice(L, *s, 1, 2);
  return 1;
}

int SliceReset(lua_State* L) {
  // Data and range stand one slot further right than in SliceNew, because the slice itself is
  // argument 1.
  ResetSlice(L, CheckSlice(L, 1), 2, 3);
  lua_settop(L, 1);
  return 1;
}

int SliceLen(lua_State* L) {
  Slice& s = CheckSlice(L, 1);
  // Only the unread bytes of the current level are counted.
  lua_pushinteger(L, s.end - s.p);
  return 1;
}

int SliceLevel(lua_State* L) {
  Slice& s = CheckSlice(L, 1);
  // The outermost level is 1, and each value entered adds one.
  lua_pushinteger(L, static_cast<lua_Integer>(s.levels.size()) + 1);
  return 1;
}

// Enters the length-delimited value at the position (or the given bytes range).
int SliceEnter(lua_State* L) {
  Slice& s = CheckSlice(L, 1);
  // Works on a copy of the position, so a failed enter leaves the slice where it was.
  const char* p = s.p;
  uint64_t len = 0;
  if (!GetVarint(p, s.end, len) || len > static_cast<uint64_t>(s.end - p)) {
    return luaL_error(L, "invalid bytes value at offset %d", static_cast<int>(s.p - s.start) + 1);
  }
  // Remembers where reading resumes after the value, and the outer limit. For the bytes 03 61 62
  // 63 FF the slice then covers 61 62 63, and leaving continues at FF.
  s.levels.emplace_back(p + len, s.end);
  s.p = p;
  s.end = p + len;
  lua_settop(L, 1);
  return 1;
}

int SliceLeave(lua_State* L) {
  Slice& s = CheckSlice(L, 1);
  const int n = static_cast<int>(luaL_optinteger(L, 2, 1));
  // Leaving continues behind the value no matter how much of it was read. A count larger than the
  // depth stops at the outermost level.
  for (int i = 0; i < n && !s.levels.empty(); ++i) {
    s.p = s.levels.back().first;
    s.end = s.levels.back().second;
    s.levels.pop_back();
  }
  lua_settop(L, 1);
  lua_pushinteger(L, static_cast<lua_Integer>(s.levels.size()) + 1);
  return 2;
}

int SliceResult(lua_State* L) {
  Slice& s = CheckSlice(L, 1);
  // The range is relative to the unread part; the position does not move.
  auto [off, len] = Range(L, 2, static_cast<size_t>(s.end - s.p));
  lua_pushlstring(L, s.p + off, len);
  return 1;
}

int SliceToHex(lua_State* L) {
  Slice& s = CheckSlice(L, 1);
  return PushHex(L, std::string_view(s.p, static_cast<size_t>(s.end - s.p)));
}

// Each letter of the format reads one item at the position and pushes it, following the int64
// option where it applies. A failed read raises an error.
int SliceUnpack(lua_State* L) {
  Slice& s = CheckSlice(L, 1);
  const char* fmt = luaL_checkstring(L, 2);
  int arg = 3;
  int pushed = 0;
  for (; *fmt; ++fmt) {
    luaL_checkstack(L, 2, "too many values");
    // Taken before the item is read, so errors and the @ format give the place where it starts.
    const char* at = s.p;
    const int offset = static_cast<int>(at - s.start) + 1;
    uint64_t v = 0;
    uint32_t v32 = 0;
    auto varint = [&] {
      if (!GetVarint(s.p, s.end, v)) luaL_error(L, "invalid varint value at offset %d", offset);
    };
    auto fixed32 = [&] {
      if (!GetFixed32(s.p, s.end, v32)) luaL_error(L, "invalid fixed32 value at offset %d", offset);
    };
    auto fixed64 = [&] {
      if (!GetFixed64(s.p, s.end, v)) luaL_error(L, "invalid fixed64 value at offset %d", offset);
    };
    const Options& o = Current(L).options;
    switch (*fmt) {
      case 'v':
        varint();
        PushInt64(L, o, v, true);
        break;
      case 'd':
        fixed32();
        lua_pushnumber(L, v32);
        break;
      case 'q':
        fixed64();
        PushInt64(L, o, v, true);
        break;
      case 's': {
        varint();
        // The length has been read by now, so the offset in this message is that of the first
        // content byte.
        if (v > static_cast<uint64_t>(s.end - s.p)) {
          luaL_error(L, "unfinished bytes (len %d at offset %d)",
                     static_cast<int>(std::min<uint64_t>(v, INT32_MAX)),
                     static_cast<int>(s.p - s.start) + 1);
        }
        lua_pushlstring(L, s.p, v);
        s.p += v;
        break;
      }
      case 'c': {
        // This format has no length on the wire; the count comes from the next extra argument.
        const lua_Integer n = luaL_checkinteger(L, arg++);
        if (n < 0 || n > s.end - s.p) luaL_error(L, "invalid sub string at offset %d", offset);
        lua_pushlstring(L, s.p, static_cast<size_t>(n));
        s.p += n;
        break;
      }
      case 'b':
        varint();
        lua_pushboolean(L, v != 0);
        break;
      case 'f':
        fixed32();
        lua_pushnumber(L, BitsFloat(v32));
        break;
      case 'F':
        fixed64();
        lua_pushnumber(L, BitsDouble(v));
        break;
      case 'i':
        varint();
        // Only the low 32 bits count, taken as signed, so the ten-byte form of -1 gives -1.
        lua_pushnumber(L, static_cast<int32_t>(v));
        break;
      case 'j':
        varint();
        lua_pushnumber(L, static_cast<int32_t>(UnZigZag(v)));
        break;
      case 'u':
        varint();
        lua_pushnumber(L, static_cast<uint32_t>(v));
        break;
      case 'x':
        fixed32();
        lua_pushnumber(L, v32);
        break;
      case 'y':
        fixed32();
        lua_pushnumber(L, static_cast<int32_t>(v32));
        break;
      case 'I':
        varint();
        PushInt64(L, o, v, false);
        break;
      case 'J':
        varint();
        PushInt64(L, o, static_cast<uint64_t>(UnZigZag(v)), false);
        break;
      case 'U':
        varint();
        PushInt64(L, o, v, true);
        break;
      case 'X':
        fixed64();
        PushInt64(L, o, v, true);
        break;
      case 'Y':
        fixed64();
        PushInt64(L, o, v, false);
        break;
      case '@':
        lua_pushinteger(L, offset);
        break;
      case '*':
      case '+': {
        lua_Integer pos = luaL_checkinteger(L, arg++);
        // The star sets a position counted from the start of the string, and the plus moves from
        // the current one: at offset 3, +2 leads to 5.
        if (*fmt == '+') pos += offset;
        // Moving backwards is allowed, down to the string's first byte, and forwards up to the end
        // of the current level.
        if (pos < 1 || s.start + pos - 1 > s.end)
          luaL_error(L, "invalid position %d", static_cast<int>(pos));
        s.p = s.start + pos - 1;
        // Skips the count below, as moving pushes no value.
        continue;
      }
      default:
        return luaL_error(L, "invalid formater: '%c'", *fmt);
    }
    ++pushed;
  }
  return pushed;
}

int BufferGc(lua_State* L) {
  CheckBuffer(L, 1).~Buffer();
  return 0;
}

int BufferPackInto(lua_State* L, Buffer& b, int fmtIndex) {
  const char* fmt = luaL_checkstring(L, fmtIndex);
  int arg = fmtIndex + 1;
  // CheckInteger expects a field to take the kind and the name for its messages from; here there
  // is only a format letter, so the name is a question mark.
  FieldInfo f;
  f.name = "?";
  for (; *fmt; ++fmt) {
    const int i = arg;
    auto integer = [&](Kind k) {
      // The kind decides how CheckInteger treats large and negative numbers, so it is set before
      // each call.
      f.kind = k;
      return CheckInteger(L, i, f);
    };
    switch (*fmt) {
      case 'v':
      case 'U':
        PutVarint(b.data, integer(Kind::Uint64));
        break;
      case 'I':
        PutVarint(b.data, integer(Kind::Int64));
        break;
      case 'i':
        // Cut to 32 bits and sign-extended, as the encoder does for int32 fields, so both write
        // the same bytes.
        PutVarint(b.data, static_cast<uint64_t>(
                              static_cast<int64_t>(static_cast<int32_t>(integer(Kind::Int64)))));
        break;
      case 'u':
        PutVarint(b.data, static_cast<uint32_t>(integer(Kind::Uint64)));
        break;
      case 'j':
        PutVarint(b.data, ZigZag(static_cast<int32_t>(integer(Kind::Int64))));
        break;
      case 'J':
        PutVarint(b.data, ZigZag(static_cast<int64_t>(integer(Kind::Int64))));
        break;
      case 'd':
      case 'x':
      case 'y':
        // All three letters store the low 32 bits, so signed and unsigned arguments share one
        // path: -1 and 4294967295 give the same four bytes.
        PutFixed32(b.data, static_cast<uint32_t>(integer(Kind::Int64)));
        break;
      case 'q':
      case 'X':
      case 'Y':
        PutFixed64(b.data, integer(Kind::Int64));
        break;
      case 'b':
        // Follows Lua's notion of truth: nil and false give 0 and everything else, the number 0
        // included, gives 1.
        PutVarint(b.data, lua_toboolean(L, i) ? 1 : 0);
        break;
      case 'f':
        PutFixed32(b.data, FloatBits(static_cast<float>(luaL_checknumber(L, i))));
        break;
      case 'F':
        PutFixed64(b.data, DoubleBits(luaL_checknumber(L, i)));
        break;
      case 's': {
        const std::string_view d = DataArg(L, i);
        // The s format writes the length first; c, below, appends the bytes alone.
        PutVarint(b.data, d.size());
        b.data.append(d.data(), d.size());
        break;
      }
      case 'c': {
        const std::string_view d = DataArg(L, i);
        b.data.append(d.data(), d.size());
        break;
      }
      case '(':
        // Remembers where the content starts. Parentheses take no argument, hence the continue
        // past ++arg.
        b.open.push_back(b.data.size());
        continue;
      case ')': {
        if (b.open.empty()) return luaL_error(L, "unbalanced ')' in format");
        const size_t start = b.open.back();
        b.open.pop_back();
        std::string prefix;
        PutVarint(prefix, b.data.size() - start);
        // The length is inserted in front of the content once it is known; 3 bytes since the
        // parenthesis get a 03 before them. Inner groups close first and lie behind the outer
        // start, so the outer offset stays right.
        b.data.insert(start, prefix);
        continue;
      }
      default:
        return luaL_error(L, "invalid formater: '%c'", *fmt);
    }
    ++arg;
  }
  return 0;
}

int BufferNew(lua_State* L) {
  // Taken before the userdata is pushed, so that the loop below sees only the arguments.
  const int top = lua_gettop(L);
  auto* b = static_cast<Buffer*>(lua_newuserdata(L, sizeof(Buffer)));
  new (b) Buffer();
  luaL_getmetatable(L, "pb.Buffer");
  lua_setmetatable(L, -2);
  for (int i = 1; i <= top; ++i) {
    const std::string_view d = DataArg(L, i);
    b->data.append(d.data(), d.size());
  }
  return 1;
}

int BufferPack(lua_State* L) {
  // Format letters are read from argument 2 and their values from argument 3 on.
  BufferPackInto(L, CheckBuffer(L, 1), 2);
  lua_settop(L, 1);
  return 1;
}

int BufferReset(lua_State* L) {
  Buffer& b = CheckBuffer(L, 1);
  b.data.clear();
  // Groups still open point into the old contents, so they are dropped together with the data.
  b.open.clear();
  for (int i = 2; i <= lua_gettop(L); ++i) {
    const std::string_view d = DataArg(L, i);
    b.data.append(d.data(), d.size());
  }
  lua_settop(L, 1);
  return 1;
}

int BufferResult(lua_State* L) {
  Buffer& b = CheckBuffer(L, 1);
  // Reading does not empty the buffer; it can be packed into further.
  auto [off, len] = Range(L, 2, b.data.size());
  lua_pushlstring(L, b.data.data() + off, len);
  return 1;
}

int BufferLen(lua_State* L) {
  lua_pushinteger(L, static_cast<lua_Integer>(CheckBuffer(L, 1).data.size()));
  return 1;
}

int BufferToHex(lua_State* L) {
  Buffer& b = CheckBuffer(L, 1);
  auto [off, len] = Range(L, 2, b.data.size());
  // The view refers to the buffer's own bytes, so no copy is made before the hex text is built.
  return PushHex(L, std::string_view(b.data).substr(off, len));
}

// ---- pb.conv ------------------------------------------------------------------------------
lua_Integer CheckWhole(lua_State* L, int i) {
  FieldInfo f;
  f.name = "?";
  f.kind = Kind::Int64;
  return static_cast<lua_Integer>(static_cast<int64_t>(CheckInteger(L, i, f)));
}
int ConvEncodeInt32(lua_State* L) {
  // Gives the unsigned value an int32 has as a varint. For -1 that is 18446744073709551615, beyond
  // what a double holds exactly, so it comes out as text.
  PushInt64(L, Current(L).options,
            static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(CheckWhole(L, 1)))),
            true);
  return 1;
}
int ConvDecodeInt32(lua_State* L) {
  // The reverse: the low 32 bits taken as signed, so 4294967295 and "#18446744073709551615" both
  // give -1.
  lua_pushnumber(L, static_cast<int32_t>(CheckWhole(L, 1)));
  return 1;
}
int ConvEncodeUint32(lua_State* L) {
  // Wraps into 32 bits, so -1 gives 4294967295. The conversion is the same in both directions,
  // which is why luaopen_pb_conv registers it for encoding and decoding.
  lua_pushnumber(L, static_cast<uint32_t>(CheckWhole(L, 1)));
  return 1;
}
int ConvEncodeSint32(lua_State* L) {
  // -1 becomes 1, 1 becomes 2 and -2 becomes 3; the result always fits a double.
  lua_pushnumber(L, static_cast<lua_Number>(
                        static_cast<uint32_t>(ZigZag(static_cast<int32_t>(CheckWhole(L, 1))))));
  return 1;
}
int ConvDecodeSint32(lua_State* L) {
  // Cut to 32 bits before undoing the zigzag, so 3 gives -2.
  lua_pushnumber(L, static_cast<int32_t>(UnZigZag(static_cast<uint32_t>(CheckWhole(L, 1)))));
  return 1;
}
int ConvEncodeSint64(lua_State* L) {
  // The code is unsigned and may need all 64 bits, so the int64 option applies to it.
  PushInt64(L, Current(L).options, ZigZag(static_cast<int64_t>(CheckWhole(L, 1))), true);
  return 1;
}
int ConvDecodeSint64(lua_State* L) {
  PushInt64(L, Current(L).options,
            static_cast<uint64_t>(UnZigZag(static_cast<uint64_t>(CheckWhole(L, 1)))), false);
  return 1;
}
int ConvEncodeFloat(lua_State* L) {
  // Returns the bit pattern and not a rounded number: 1.0 gives 1065353216.
  lua_pushnumber(L, FloatBits(static_cast<float>(luaL_checknumber(L, 1))));
  return 1;
}
int ConvDecodeFloat(lua_State* L) {
  lua_pushnumber(L, BitsFloat(static_cast<uint32_t>(CheckWhole(L, 1))));
  return 1;
}
int ConvEncodeDouble(lua_State* L) {
  // Most patterns exceed 2^53, so they appear as text even in Number mode: 1.0 gives
  // "#4607182418800017408".
  PushInt64(L, Current(L).options, DoubleBits(luaL_checknumber(L, 1)), true);
  return 1;
}
int ConvDecodeDouble(lua_State* L) {
  // Accepts that text form back, so encoding and decoding a double are exact inverses.
  lua_pushnumber(L, BitsDouble(static_cast<uint64_t>(CheckWhole(L, 1))));
  return 1;
}

// ---- pb.io --------------------------------------------------------------------------------
int IoRead(lua_State* L) {
  std::ostringstream ss;
  // Without a path standard input is read until it ends, in blocks of 4096 bytes.
  if (lua_isnoneornil(L, 1)) {
    int c;
    std::string all;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) all.append(buf, n);
    (void)c;
    lua_pushlstring(L, all.data(), all.size());
    return 1;
  }
  const char* path = luaL_checkstring(L, 1);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    lua_pushnil(L);
    lua_pushfstring(L, "cannot open %s", path);
    return 2;
  }
  ss << in.rdbuf();
  // The size is passed on explicitly, so zero bytes in the file are kept.
  const std::string data = ss.str();
  lua_pushlstring(L, data.data(), data.size());
  return 1;
}

int IoWrite(lua_State* L) {
  for (int i = 1; i <= lua_gettop(L); ++i) {
    const std::string_view d = DataArg(L, i);
    std::fwrite(d.data(), 1, d.size(), stdout);
  }
  // Brings the bytes out at once instead of leaving them in the C library's buffer.
  std::fflush(stdout);
  lua_pushboolean(L, 1);
  return 1;
}

int IoDump(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  // An existing file is emptied as soon as it is opened, before the data arguments have been
  // checked.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    lua_pushnil(L);
    lua_pushfstring(L, "cannot open %s", path);
    return 2;
  }
  for (int i = 2; i <= lua_gettop(L); ++i) {
    const std::string_view d = DataArg(L, i);
    out.write(d.data(), static_cast<std::streamsize>(d.size()));
  }
  // A failed write leaves the stream in its failed state, so one test after the loop covers all
  // the writes in it.
  if (!out) {
    lua_pushnil(L);
    lua_pushfstring(L, "cannot write %s", path);
    return 2;
  }
  lua_pushboolean(L, 1);
  return 1;
}

// ---- registration -------------------------------------------------------------------------
struct Entry {
  const char* name;
  lua_CFunction fn;
};

// Turns a library function into a plain lua_CFunction with the exception boundary around it. The
// function is a template argument, so each gets its own wrapper and needs no upvalue.
template <detail::RawFunction F>
constexpr lua_CFunction G = &detail::Guarded<F>;

// Expects the target table on top of the stack; it is at -2 once the function is pushed, and it is
// on top again afterwards.
void SetFunctions(lua_State* L, std::initializer_list<Entry> entries) {
  for (const auto& e : entries) {
    lua_pushcfunction(L, e.fn);
    lua_setfield(L, -2, e.name);
  }
}

void Preload(lua_State* L, const char* name, lua_CFunction opener) {
  lua_getglobal(L, "package");
  // The package library may not have been opened in this Lua state; registration is then skipped
  // without an error.
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return;
  }
  lua_getfield(L, -1, "preload");
  if (lua_istable(L, -1)) {
    lua_pushcfunction(L, opener);
    lua_setfield(L, -2, name);
  }
  lua_pop(L, 2);
}

void SetLoaded(lua_State* L, const char* name) {
  // The registry's _LOADED table is package.loaded, so require finds the module even if its opener
  // was called directly. The module table stays on top as the opener's result.
  lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
  if (lua_istable(L, -1)) {
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, name);
  }
  lua_pop(L, 1);
}

}  // namespace
}  // namespace lua::pb

using namespace lua::pb;

extern "C" int luaopen_pb_slice(lua_State* L) {
  // Pushes the metatable either way but returns true only the first time, so opening the module
  // again does not fill it twice.
  if (luaL_newmetatable(L, "pb.Slice")) {
    lua_createtable(L, 0, 8);
    SetFunctions(L, {{"unpack", G<SliceUnpack>},
                     {"level", G<SliceLevel>},
                     {"enter", G<SliceEnter>},
                     {"leave", G<SliceLeave>},
                     {"result", G<SliceResult>},
                     {"tohex", G<SliceToHex>},
                     {"reset", G<SliceReset>},
                     {"delete", G<SliceGc>}});
    lua_setfield(L, -2, "__index");
    // Metamethods go into the metatable itself, while the methods scripts call sit in the __index
    // table set above.
    SetFunctions(L, {{"__gc", SliceGc}, {"__len", G<SliceLen>}});
  }
  lua_pop(L, 1);
  // The module's functions are the same as the methods, so pb.slice.unpack(s, fmt) and
  // s:unpack(fmt) do the same.
  lua_createtable(L, 0, 4);
  SetFunctions(L, {{"new", G<SliceNew>},
                   {"unpack", G<SliceUnpack>},
                   {"tohex", G<SliceToHex>},
                   {"result", G<SliceResult>}});
  SetLoaded(L, "pb.slice");
  return 1;
}

extern "C" int luaopen_pb_buffer(lua_State* L) {
  if (luaL_newmetatable(L, "pb.Buffer")) {
    lua_createtable(L, 0, 5);
    // For a buffer, delete is a reset without data: the contents go, but the object can still be
    // used.
    SetFunctions(L, {{"pack", G<BufferPack>},
                     {"result", G<BufferResult>},
                     {"reset", G<BufferReset>},
                     {"tohex", G<BufferToHex>},
                     {"delete", G<BufferReset>}});
    lua_setfield(L, -2, "__index");
    // tostring passes only the buffer, so the range takes its defaults and the whole contents come
    // back.
    SetFunctions(L, {{"__gc", BufferGc}, {"__len", G<BufferLen>}, {"__tostring", G<BufferResult>}});
  }
  lua_pop(L, 1);
  lua_createtable(L, 0, 4);
  SetFunctions(L, {{"new", G<BufferNew>},
                   {"pack", G<BufferPack>},
                   {"result", G<BufferResult>},
                   {"tohex", G<BufferToHex>}});
  SetLoaded(L, "pb.buffer");
  return 1;
}

extern "C" int luaopen_pb_conv(lua_State* L) {
  lua_createtable(L, 0, 12);
  // Both uint32 names lead to one function, as wrapping to 32 bits is its own inverse for values
  // in range.
  SetFunctions(L, {{"encode_int32", G<ConvEncodeInt32>},
                   {"decode_int32", G<ConvDecodeInt32>},
                   {"encode_uint32", G<ConvEncodeUint32>},
                   {"decode_uint32", G<ConvEncodeUint32>},
                   {"encode_sint32", G<ConvEncodeSint32>},
                   {"decode_sint32", G<ConvDecodeSint32>},
                   {"encode_sint64", G<ConvEncodeSint64>},
                   {"decode_sint64", G<ConvDecodeSint64>},
                   {"encode_float", G<ConvEncodeFloat>},
                   {"decode_float", G<ConvDecodeFloat>},
                   {"encode_double", G<ConvEncodeDouble>},
                   {"decode_double", G<ConvDecodeDouble>}});
  SetLoaded(L, "pb.conv");
  return 1;
}

extern "C" int luaopen_pb_io(lua_State* L) {
  lua_createtable(L, 0, 3);
  SetFunctions(L, {{"read", G<IoRead>}, {"write", G<IoWrite>}, {"dump", G<IoDump>}});
  SetLoaded(L, "pb.io");
  return 1;
}

extern "C" int luaopen_pb(lua_State* L) {
  // Slices and buffers need their metatables even when only `pb` is opened.
  luaopen_pb_slice(L);
  luaopen_pb_buffer(L);
  // The module tables of the two openers are not needed here; they remain reachable through
  // package.loaded.
  lua_pop(L, 2);
  lua_createtable(L, 0, 24);
  SetFunctions(
      L,
      {{"load", G<PbLoad>},         {"loadfile", G<PbLoadFile>}, {"clear", G<PbClear>},
       {"encode", G<PbEncode>},     {"decode", G<PbDecode>},     {"pack", G<PbPack>},
       {"unpack", G<PbUnpack>},     {"types", G<PbTypes>},       {"type", G<PbType>},
       {"fields", G<PbFields>},     {"field", G<PbField>},       {"enum", G<PbEnum>},
       {"defaults", G<PbDefaults>}, {"hook", G<PbHook>},         {"encode_hook", G<PbEncodeHook>},
       {"tohex", G<PbToHex>},       {"fromhex", G<PbFromHex>},   {"result", G<PbResult>},
       {"option", G<PbOption>},     {"state", G<PbState_>}});
  // Preloaded rather than opened, so pb.conv and pb.io build their tables only when a script
  // requires them.
  Preload(L, "pb.slice", &luaopen_pb_slice);
  Preload(L, "pb.buffer", &luaopen_pb_buffer);
  Preload(L, "pb.conv", &luaopen_pb_conv);
  Preload(L, "pb.io", &luaopen_pb_io);
  SetLoaded(L, "pb");
  return 1;
}
