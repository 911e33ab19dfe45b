// What every source of the `pb` module shares: the per-lua_State PbState, the number
// conversions between Lua values and the 64-bit wire patterns, the data arguments (string,
// slice or buffer) and the registration helpers.
//
// Design: one PbState (schema + options + the Lua tables of hooks and defaults) is current per
// lua_State; pb.state swaps it. The codec (Codec.h), the slice and buffer objects, the
// reflection functions and the module table all reach it through Current(), so none of them
// owns a second copy of any option or cache. Errors are Lua errors (luaL_error), which unwind
// through C++ frames with their destructors; every function the scripts see also runs behind
// the C++ exception boundary (G<F>).
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lua/Boundary.h"
#include "lua/pb/Schema.h"

namespace lua::pb {

inline constexpr uint32_t kStateMagic = 0x50425354;
inline constexpr uint32_t kBufferMagic = 0x50424246;
inline constexpr uint32_t kSliceMagic = 0x5042534c;
inline constexpr int kMaxDepth = 100;

// In the order of their pb.option names (Module.cpp reports the option in effect by it).
enum class Int64Mode : uint8_t { Number, String, HexString };
enum class DefaultsMode : uint8_t { Auto, None, Use, Metatable };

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
  int typesRef = LUA_NOREF;  // type name as scripts write it -> MessageInfo* (per rebuild)
  int typesGeneration = -1;
  // The metatables pb.defaults("*array" / "*map", mt) gave every decoded repeated field and
  // map; set by scripts, so kept across rebuilds.
  int arrayMetaRef = LUA_NOREF;
  int mapMetaRef = LUA_NOREF;
};

// A pb.buffer object: bytes being written.
struct Buffer {
  uint32_t magic = kBufferMagic;
  std::string data;
  std::vector<size_t> open;  // starts of '(' groups
};

// A pb.slice object: a read position in a view (a byte range) of a string it keeps referenced,
// and the views it entered from.
struct Slice {
  struct View {
    const char* head;  // the view's first byte
    const char* p;     // where reading goes on when the view is current again
    const char* end;   // one past the view's last byte
  };
  uint32_t magic = kSliceMagic;
  int ref = LUA_NOREF;  // the string viewed
  // The string's first byte: level positions and error offsets count from it.
  const char* start = nullptr;
  const char* head = nullptr;  // the current view: [head, end), read at p
  const char* p = nullptr;
  const char* end = nullptr;
  std::vector<View> levels;  // level n + 1 was entered from levels[n - 1]
};

// ---- state --------------------------------------------------------------------------------
// Makes a new state userdata and pushes it.
PbState* NewState(lua_State* L);
// The current state, made on first use.
PbState& Current(lua_State* L);
// Pushes the current state's userdata (making it when there is none).
void PushCurrentState(lua_State* L);
// Pops a state userdata and makes it current.
void SetCurrentState(lua_State* L);

// Pushes the interned name table of the current schema; returns its index.
int PushNames(lua_State* L, PbState& s);

// Counts a running encode or decode, so that a hook reloading the schema retires the old
// tables instead of freeing them under the walker.
struct Busy {
  Schema& schema;
  explicit Busy(Schema& s) : schema(s) { ++schema.busy; }
  ~Busy() { --schema.busy; }
};

// The message type named by the string at `index`, or a Lua error.
const MessageInfo& CheckMessage(lua_State* L, PbState& s, int index);

// ---- numbers ------------------------------------------------------------------------------
bool Is64(Kind k);
bool IsUnsigned(Kind k);
// The wire type a field of kind k is written with.
int WireOf(Kind k);

// Pushes a 64-bit value: a number when a double holds it exactly, else a "#" string (decimal,
// or hex under int64_as_hexstring).
void PushInt64(lua_State* L, const Options& o, uint64_t bits, bool isUnsigned);
// Parses "#123", "#-123", "#0x7b", "123"; false when it is none of these.
bool ParseInt64Text(const char* s, uint64_t& out);
[[noreturn]] void FieldTypeError(lua_State* L, const char* expected, const FieldInfo& f, int idx);
// The integer value at `idx` for a field of kind `f.kind` (as its 64-bit pattern).
uint64_t CheckInteger(lua_State* L, int idx, const FieldInfo& f);
double CheckFloat(lua_State* L, int idx, const FieldInfo& f);

// ---- data arguments -----------------------------------------------------------------------
Buffer* ToBuffer(lua_State* L, int i);
Slice* ToSlice(lua_State* L, int i);
// Bytes of a string, slice (what is left of it) or buffer argument.
std::string_view DataArg(lua_State* L, int i);
// Lua-style [i, j] range over a length: (offset, count).
std::pair<size_t, size_t> Range(lua_State* L, int i, size_t len);
// Pushes the bytes as "01 AB ..." and returns 1.
int PushHex(lua_State* L, std::string_view data);

// ---- registration -------------------------------------------------------------------------
struct NamedFunction {
  const char* name;
  lua_CFunction fn;
};

template <detail::RawFunction F>
inline constexpr lua_CFunction G = &detail::Guarded<F>;

// Sets the functions into the table on top of the stack.
void SetFunctions(lua_State* L, std::initializer_list<NamedFunction> entries);
// Registers `opener` as package.preload[name] (when there is a package library).
void Preload(lua_State* L, const char* name, lua_CFunction opener);
// Records the table on top of the stack as package.loaded[name].
void SetLoaded(lua_State* L, const char* name);
// Sets pb.types, pb.type, pb.fields, pb.field, pb.enum, pb.defaults and pb.typefmt into the
// table on top.
void SetReflectionFunctions(lua_State* L);

}  // namespace lua::pb
