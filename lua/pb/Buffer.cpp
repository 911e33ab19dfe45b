// pb.buffer: a writer of wire-format values, with '(' ... ')' for nested length-delimited
// values.
//
// The length of a '(' group is known only at its ')', so the group's start is remembered and
// the length inserted there when it closes; groups nest, and a buffer may stay open across
// several pack calls.
#include "lua/pb/Pb.h"
#include "lua/pb/Wire.h"
#include "lua/pb/detail/Runtime.h"

namespace lua::pb {
namespace {

// Scripts hold a full userdata with a Buffer constructed inside it, and each function here first
// gets it back through CheckBuffer, which raises a Lua type error for anything else.
// BufferPackInto appends to `data` and keeps in `open` the offsets of groups still waiting for
// their length. Those offsets point into `data`, so code that inserts or removes bytes has to keep
// both members in step. The result, length and hex functions only read `data`, and the bytes of an
// unclosed group come out with no length in front.
Buffer& CheckBuffer(lua_State* L, int i) {
  Buffer* b = ToBuffer(L, i);
  if (!b) luaL_typerror(L, i, "pb.Buffer");
  return *b;
}

// Lua frees the userdata block itself, so only the destructor runs here, releasing what the C++
// members own.
int BufferGc(lua_State* L) {
  CheckBuffer(L, 1).~Buffer();
  return 0;
}

// Each format letter consumes one argument, starting right after the format, while '(' and ')'
// consume none and skip the increment at the bottom with `continue`. Bytes go straight into the
// buffer, so when a later letter raises an error, what the earlier ones wrote stays.
int BufferPackInto(lua_State* L, Buffer& b, int fmtIndex) {
  const char* fmt = luaL_checkstring(L, fmtIndex);
  int arg = fmtIndex + 1;
  FieldInfo f;
  f.name = "?";
  for (; *fmt; ++fmt) {
    const int i = arg;
    auto integer = [&](Kind k) {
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
        // The value is cut to 32 bits and then sign-extended to 64, as protobuf writes int32: -1
        // takes ten bytes. The 'u' case stays unsigned and needs at most five.
        PutVarint(b.data, static_cast<uint64_t>(
                              static_cast<int64_t>(static_cast<int32_t>(integer(Kind::Int64)))));
        break;
      case 'u':
        PutVarint(b.data, static_cast<uint32_t>(integer(Kind::Uint64)));
        break;
      case 'j':
        // Zigzag keeps small negative numbers short: -1 is written as 1, and 1 as 2.
        PutVarint(b.data, ZigZag(static_cast<int32_t>(integer(Kind::Int64))));
        break;
      case 'J':
        PutVarint(b.data, ZigZag(static_cast<int64_t>(integer(Kind::Int64))));
        break;
      case 'd':
      case 'x':
      case 'y':
        // Signed and unsigned letters share this case because only the low 32 bits are stored, and
        // those are the same for both.
        PutFixed32(b.data, static_cast<uint32_t>(integer(Kind::Int64)));
        break;
      case 'q':
      case 'X':
      case 'Y':
        PutFixed64(b.data, integer(Kind::Int64));
        break;
      case 'b':
        // Lua truth applies: nil, false and a missing argument write 0, but the number 0 counts as
        // true and writes 1.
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
        PutVarint(b.data, d.size());
        b.data.append(d.data(), d.size());
        break;
      }
      case 'c': {
        const std::string_view d = DataArg(L, i);
        // Unlike 's', no length is written, so the bytes join whatever surrounds them.
        b.data.append(d.data(), d.size());
        break;
      }
      case '(':
        b.open.push_back(b.data.size());
        continue;
      case ')': {
        if (b.open.empty()) return luaL_error(L, "unbalanced ')' in format");
        // Groups close innermost first, and the outer starts lie at or before this one, so the
        // insertion leaves them valid. With a start of 1 and 4 bytes in the buffer, the length 3
        // is inserted at offset 1.
        const size_t start = b.open.back();
        b.open.pop_back();
        std::string prefix;
        PutVarint(prefix, b.data.size() - start);
        b.data.insert(start, prefix);
        continue;
      }
      case '#': {
        // Prepends the length of everything from the given position on: a value written
        // before its length was known becomes length-delimited.
        const lua_Integer at = luaL_checkinteger(L, i);
        // Positions are 1-based, and size + 1 is accepted: it prepends the length 0 to an empty
        // tail. In a 5-byte buffer, position 3 gives start 2 and length 3.
        if (at < 1 || at > static_cast<lua_Integer>(b.data.size()) + 1) {
          return luaL_error(L, "invalid position %d for '#' (buffer of %d bytes)",
                            static_cast<int>(at), static_cast<int>(b.data.size()));
        }
        const auto start = static_cast<size_t>(at - 1);
        std::string prefix;
        PutVarint(prefix, b.data.size() - start);
        b.data.insert(start, prefix);
        for (size_t& open : b.open) {
          if (open >= start) open += prefix.size();  // a '(' after it moved with its bytes
        }
        break;
      }
      default:
        return luaL_error(L, "invalid formater: '%c'", *fmt);
    }
    ++arg;
  }
  return 0;
}

int BufferNew(lua_State* L) {
  const int top = lua_gettop(L);
  auto* b = static_cast<Buffer*>(lua_newuserdata(L, sizeof(Buffer)));
  // The object is constructed before the metatable is attached, so __gc cannot meet raw memory.
  // From then on, an error in DataArg leaves the cleanup to the collector.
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
  BufferPackInto(L, CheckBuffer(L, 1), 2);
  // Dropping everything but the buffer returns it to the script, so calls can be chained.
  lua_settop(L, 1);
  return 1;
}

int BufferReset(lua_State* L) {
  Buffer& b = CheckBuffer(L, 1);
  b.data.clear();
  // Old group starts would point into bytes that no longer exist, so they go together with the
  // data.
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
  return PushHex(L, std::string_view(b.data).substr(off, len));
}

}  // namespace
}  // namespace lua::pb

extern "C" int luaopen_pb_buffer(lua_State* L) {
  using namespace lua::pb;
  // The metatable is filled only the first time in a state. It is left on the stack in either
  // case, which is why the pop below is unconditional.
  if (luaL_newmetatable(L, "pb.Buffer")) {
    lua_createtable(L, 0, 5);
    // "delete" is the same function as "reset": the buffer is emptied but stays usable, and its
    // memory is released by __gc.
    SetFunctions(L, {{"pack", G<BufferPack>},
                     {"result", G<BufferResult>},
                     {"reset", G<BufferReset>},
                     {"tohex", G<BufferToHex>},
                     {"delete", G<BufferReset>}});
    lua_setfield(L, -2, "__index");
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
