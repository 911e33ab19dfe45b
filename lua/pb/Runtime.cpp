// The pb module's shared runtime: the current state, number conversions, data arguments and
// registration helpers (see detail/Runtime.h).
#include "lua/pb/detail/Runtime.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "lua/pb/Wire.h"

namespace lua::pb {

// ---- state --------------------------------------------------------------------------------
namespace {
// Only the addresses of these two variables matter: as light userdata they make registry keys that
// no script string can collide with.
const char kCurrentKey = 0;
const char kStateMetaKey = 0;

// Finalizer of the state userdata. Lua frees the memory block itself but knows nothing of C++
// members or registry references, so both are released here.
int StateGc(lua_State* L) {
  auto* s = static_cast<PbState*>(lua_touserdata(L, 1));
  for (int ref : {s->namesRef, s->hooksRef, s->encHooksRef, s->defaultsRef, s->typesRef,
                  s->arrayMetaRef, s->mapMetaRef}) {
    if (ref != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, ref);
  }
  // The object was built with placement new inside Lua's block, so its destructor is called by
  // hand and the memory is not deleted.
  s->~PbState();
  return 0;
}

}  // namespace

// Leaves the new userdata on the stack, and the caller must store it somewhere reachable or the
// collector will finalize it. The metatable is created once per Lua state and shared through the
// registry.
PbState* NewState(lua_State* L) {
  auto* s = static_cast<PbState*>(lua_newuserdata(L, sizeof(PbState)));
  new (s) PbState();
  lua_pushlightuserdata(L, const_cast<char*>(&kStateMetaKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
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
  // These three references point to tables from the start. The remaining ones can still be
  // LUA_NOREF, which is why other code tests for it before using or releasing them.
  for (int* ref : {&s->hooksRef, &s->encHooksRef, &s->defaultsRef}) {
    lua_newtable(L);
    *ref = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  return s;
}

// Makes the state on first use. Whether found or new, one userdata is on the stack at the final
// pop, so the stack ends balanced. The reference stays valid while the registry or something else
// still holds that userdata.
PbState& Current(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&kCurrentKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  auto* s = static_cast<PbState*>(lua_touserdata(L, -1));
  if (!s) {
    lua_pop(L, 1);
    s = NewState(L);
    lua_pushlightuserdata(L, const_cast<char*>(&kCurrentKey));
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
  }
  lua_pop(L, 1);
  return *s;
}

// The first call makes sure a state exists, so the value pushed here is not nil.
void PushCurrentState(lua_State* L) {
  Current(L);
  lua_pushlightuserdata(L, const_cast<char*>(&kCurrentKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
}

// Expects the state userdata on top of the stack and pops it. The key is inserted below it because
// rawset wants the key under the value.
void SetCurrentState(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&kCurrentKey));
  lua_insert(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

// Pushes the Lua table of interned names and returns its absolute stack index; the caller has to
// remove it. The table is refilled only when the schema generation has changed.
int PushNames(lua_State* L, PbState& s) {
  if (s.namesGeneration != s.schema.Generation()) {
    if (s.namesRef != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, s.namesRef);
    const auto& names = s.schema.Names();
    lua_createtable(L, static_cast<int>(names.size()), 0);
    for (size_t i = 0; i < names.size(); ++i) {
      lua_pushlstring(L, names[i].data(), names[i].size());
      // Slot i + 1 matches the 1-based nameRef handed out by Schema::Intern, so a nameRef indexes
      // this table directly.
      lua_rawseti(L, -2, static_cast<int>(i) + 1);
    }
    s.namesRef = luaL_ref(L, LUA_REGISTRYINDEX);
    s.namesGeneration = s.schema.Generation();
  }
  lua_rawgeti(L, LUA_REGISTRYINDEX, s.namesRef);
  return lua_gettop(L);
}

// Type names are looked up through a Lua table keyed by the name string the script passed, so
// a repeated encode of the same type costs one interned-string lookup.
const MessageInfo& CheckMessage(lua_State* L, PbState& s, int index) {
  // Index must be absolute, since it is used again after other values have been pushed.
  const char* name = luaL_checkstring(L, index);
  // Cached entries are raw MessageInfo pointers that a rebuild may free, so the whole cache is
  // dropped whenever the generation moves.
  if (s.typesGeneration != s.schema.Generation()) {
    if (s.typesRef != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, s.typesRef);
    lua_newtable(L);
    s.typesRef = luaL_ref(L, LUA_REGISTRYINDEX);
    s.typesGeneration = s.schema.Generation();
  }
  lua_rawgeti(L, LUA_REGISTRYINDEX, s.typesRef);
  lua_pushvalue(L, index);
  lua_rawget(L, -2);
  // A miss yields nil, for which lua_touserdata returns null, and the code falls through to the
  // schema lookup.
  if (const auto* cached = static_cast<const MessageInfo*>(lua_touserdata(L, -1))) {
    lua_pop(L, 2);
    return *cached;
  }
  lua_pop(L, 1);
  const MessageInfo* m = s.schema.FindMessage(name);
  // luaL_error does not return, so m is non-null below. Failed lookups are not cached.
  if (!m) luaL_error(L, "type '%s' does not exists", name);
  // The key is the name exactly as passed, so "game.Login" and ".game.Login" get separate entries
  // for the same message.
  lua_pushvalue(L, index);
  lua_pushlightuserdata(L, const_cast<MessageInfo*>(m));
  lua_rawset(L, -3);
  lua_pop(L, 1);
  return *m;
}

// ---- numbers ------------------------------------------------------------------------------
bool Is64(Kind k) {
  // Double is left out although it is eight bytes wide: this asks for 64-bit integers.
  return k == Kind::Int64 || k == Kind::Uint64 || k == Kind::Sint64 || k == Kind::Fixed64 ||
         k == Kind::Sfixed64;
}
bool IsUnsigned(Kind k) {
  // Covers the 64-bit kinds only; CheckInteger tests Uint32 and Fixed32 separately.
  return k == Kind::Uint64 || k == Kind::Fixed64;
}
// Gives the wire type of a single element. A packed run is length-delimited whatever its element
// kind.
int WireOf(Kind k) {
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

// Every option gives a number where a double holds the value exactly (|v| <= 2^53), so that
// scripts may compute with counts and ids; only the values beyond stay strings, in the text the
// option asks for.
void PushInt64(lua_State* L, const Options& o, uint64_t bits, bool isUnsigned) {
  // The same 64 bits are read as signed or unsigned according to the flag. For example, 2^53 is
  // pushed as a number, while 2^53 + 1 becomes "#9007199254740993". The leading # keeps Lua
  // arithmetic from silently converting the text to a rounded double.
  const auto s = static_cast<int64_t>(bits);
  const bool fits = isUnsigned ? bits <= (1ull << 53) : (s >= -(1ll << 53) && s <= (1ll << 53));
  char text[32];
  if (fits) {
    lua_pushnumber(L, isUnsigned ? static_cast<lua_Number>(bits) : static_cast<lua_Number>(s));
    return;
  }
  if (o.int64 == Int64Mode::HexString) {
    // Hex shows the raw bits even for signed values: the smallest int64 gives
    // "#0x8000000000000000", which ParseInt64Text reads back to the same bits.
    std::snprintf(text, sizeof text, "#0x%" PRIx64, bits);
  } else if (isUnsigned) {
    std::snprintf(text, sizeof text, "#%" PRIu64, bits);
  } else {
    std::snprintf(text, sizeof text, "#%" PRId64, s);
  }
  lua_pushstring(L, text);
}

// Accepts an optional #, an optional minus, then decimal or 0x digits up to the end of the text.
// On failure it returns false and leaves out untouched.
bool ParseInt64Text(const char* s, uint64_t& out) {
  if (*s == '#') ++s;
  bool neg = false;
  if (*s == '-') {
    neg = true;
    ++s;
  }
  if (!*s) return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not reset it on success, so a stale ERANGE must be
  // cleared first.
  errno = 0;
  uint64_t v;
  // strtoull itself would take a sign or blanks after the prefix: digits must follow it.
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    if (!std::isxdigit(static_cast<unsigned char>(s[2]))) return false;
    v = std::strtoull(s + 2, &end, 16);
  } else {
    if (*s < '0' || *s > '9') return false;
    v = std::strtoull(s, &end, 10);
  }
  if (errno == ERANGE || *end) return false;
  if (!neg) {
    out = v;
    return true;
  }
  // A negative value is an int64: its magnitude reaches 2^63 at most. The negation is done
  // unsigned, where the smallest int64's magnitude is representable.
  if (v > (uint64_t{1} << 63)) return false;
  // "-5" gives 2^64 - 5, the two's complement bits of -5.
  out = uint64_t{0} - v;
  return true;
}

[[noreturn]] void FieldTypeError(lua_State* L, const char* expected, const FieldInfo& f, int idx) {
  luaL_error(L, "%s expected for field '%s', got %s", expected, f.name.c_str(),
             luaL_typename(L, idx));
  // Not reached, because luaL_error jumps out; it lets the function honour [[noreturn]].
  std::abort();
}

// Returns the value as 64 raw bits, signed ones in two's complement. Fractions are cut toward
// zero, so 3.7 gives 3, and no narrowing to 32 bits happens here.
uint64_t CheckInteger(lua_State* L, int idx, const FieldInfo& f) {
  if (lua_type(L, idx) == LUA_TNUMBER) {
    const lua_Number d = lua_tonumber(L, idx);
    // NaN and infinities have no integer value, and casting them would be undefined behaviour.
    if (!std::isfinite(d))
      luaL_error(L, "number has no integer representation for field '%s'", f.name.c_str());
    if (IsUnsigned(f.kind) || f.kind == Kind::Uint32 || f.kind == Kind::Fixed32) {
      // A negative number for an unsigned kind goes through int64 and keeps its bits, so -1 sets
      // all 64. The clamp keeps the cast inside int64's range.
      if (d < 0) return static_cast<uint64_t>(static_cast<int64_t>(d < -9.2e18 ? -9.2e18 : d));
      return d >= 1.8446744073709552e19 ? UINT64_MAX : static_cast<uint64_t>(d);
    }
    // The bound is 2^63 because a double cannot hold INT64_MAX. Values outside the range saturate
    // instead of reaching an undefined cast.
    if (d >= 9.2233720368547758e18) return static_cast<uint64_t>(INT64_MAX);
    if (d <= -9.2233720368547758e18) return static_cast<uint64_t>(INT64_MIN);
    return static_cast<uint64_t>(static_cast<int64_t>(d));
  }
  if (lua_type(L, idx) == LUA_TSTRING) {
    uint64_t v = 0;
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
    // The whole text must be consumed, so "1.5x" and the empty string are refused.
    if (end != s && !*end) return d;
  }
  FieldTypeError(L, "number", f, idx);
}

// ---- data arguments -----------------------------------------------------------------------
Buffer* ToBuffer(lua_State* L, int i) {
  // The size is compared before the magic is read, so that a smaller foreign userdata is not read
  // past its end.
  if (lua_type(L, i) != LUA_TUSERDATA || lua_objlen(L, i) != sizeof(Buffer)) return nullptr;
  auto* b = static_cast<Buffer*>(lua_touserdata(L, i));
  return b->magic == kBufferMagic ? b : nullptr;
}
Slice* ToSlice(lua_State* L, int i) {
  if (lua_type(L, i) != LUA_TUSERDATA || lua_objlen(L, i) != sizeof(Slice)) return nullptr;
  auto* s = static_cast<Slice*>(lua_touserdata(L, i));
  return s->magic == kSliceMagic ? s : nullptr;
}

// The returned view borrows the bytes, so the argument must stay on the stack and its contents
// unchanged while the view is used. Lua numbers are refused rather than converted.
std::string_view DataArg(lua_State* L, int i) {
  if (lua_type(L, i) == LUA_TSTRING) {
    size_t n = 0;
    const char* s = lua_tolstring(L, i, &n);
    return {s, n};
  }
  if (Slice* s = ToSlice(L, i)) return {s->p, static_cast<size_t>(s->end - s->p)};
  if (Buffer* b = ToBuffer(L, i)) return b->data;
  luaL_typerror(L, i, "string");
  return {};
}

// Turns the inclusive, 1-based bounds in arguments i and i + 1 into a zero-based offset and a
// length. Negative positions count from the end: with len 10, -3 and -1 become 8 and 10, giving
// {7, 3}. Bounds are clamped, and an empty range gives {0, 0}.
std::pair<size_t, size_t> Range(lua_State* L, int i, size_t len) {
  auto pos = [&](int idx, lua_Integer def) {
    lua_Integer v = luaL_optinteger(L, idx, def);
    if (v < 0) v += static_cast<lua_Integer>(len) + 1;
    return v;
  };
  lua_Integer a = pos(i, 1), b = pos(i + 1, -1);
  if (a < 1) a = 1;
  if (b > static_cast<lua_Integer>(len)) b = static_cast<lua_Integer>(len);
  if (a > b) return {0, 0};
  return {static_cast<size_t>(a - 1), static_cast<size_t>(b - a + 1)};
}

int PushHex(lua_State* L, std::string_view data) {
  std::string out;
  out.reserve(data.size() * 3);
  static const char digits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < data.size(); ++i) {
    if (i) out.push_back(' ');
    // Without the unsigned cast, a byte of 0x80 or more could be negative and index outside
    // digits.
    const auto b = static_cast<uint8_t>(data[i]);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  lua_pushlstring(L, out.data(), out.size());
  return 1;
}

// ---- registration -------------------------------------------------------------------------
void SetFunctions(lua_State* L, std::initializer_list<NamedFunction> entries) {
  for (const auto& e : entries) {
    lua_pushcfunction(L, e.fn);
    lua_setfield(L, -2, e.name);
  }
}

// Registers the opener in package.preload, so it runs when a script first requires the name. Does
// nothing if the package library or its preload table is absent.
void Preload(lua_State* L, const char* name, lua_CFunction opener) {
  lua_getglobal(L, "package");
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

// Records the value on top of the stack as the loaded module and leaves it in place. The
// registry's _LOADED table is the one require consults, so this works even if the global package
// was replaced.
void SetLoaded(lua_State* L, const char* name) {
  lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
  if (lua_istable(L, -1)) {
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, name);
  }
  lua_pop(L, 1);
}

}  // namespace lua::pb
