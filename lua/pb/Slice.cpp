// pb.slice: a reader over a string, with a stack of views for nested length-delimited
// values.
//
// A slice keeps a registry reference to the string it reads, so its pointers stay valid for
// as long as the slice lives; a slice made from a buffer copies the buffer's bytes into a string
// of its own first, since the buffer may grow and move them.
#include <algorithm>

#include "lua/pb/Pb.h"
#include "lua/pb/Wire.h"
#include "lua/pb/detail/Runtime.h"

namespace lua::pb {
namespace {

Slice& CheckSlice(lua_State* L, int i) {
  Slice* s = ToSlice(L, i);
  if (!s) luaL_typerror(L, i, "pb.Slice");
  return *s;
}

int SliceGc(lua_State* L) {
  Slice& s = CheckSlice(L, 1);
  if (s.ref != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, s.ref);
  s.ref = LUA_NOREF;
  s.~Slice();
  return 0;
}

void ResetSlice(lua_State* L, Slice& s, int dataIndex, int rangeIndex) {
  if (s.ref != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, s.ref);
  s.ref = LUA_NOREF;
  s.levels.clear();
  s.start = s.head = s.p = s.end = nullptr;
  if (lua_isnoneornil(L, dataIndex)) return;
  std::string_view data = DataArg(L, dataIndex);
  if (lua_type(L, dataIndex) != LUA_TSTRING) {
    lua_pushlstring(L, data.data(), data.size());  // slices of buffers keep their own copy
  } else {
    lua_pushvalue(L, dataIndex);
  }
  size_t n = 0;
  const char* bytes = lua_tolstring(L, -1, &n);
  s.ref = luaL_ref(L, LUA_REGISTRYINDEX);
  auto [off, len] = Range(L, rangeIndex, n);
  s.start = bytes;
  s.head = s.p = bytes + off;
  s.end = bytes + off + len;
}

int SliceNew(lua_State* L) {
  lua_settop(L, 3);  // the new slice goes above data, i and j
  auto* s = static_cast<Slice*>(lua_newuserdata(L, sizeof(Slice)));
  new (s) Slice();
  luaL_getmetatable(L, "pb.Slice");
  lua_setmetatable(L, -2);
  ResetSlice(L, *s, 1, 2);
  return 1;
}

int SliceReset(lua_State* L) {
  ResetSlice(L, CheckSlice(L, 1), 2, 3);
  lua_settop(L, 1);
  return 1;
}

int SliceLen(lua_State* L) {
  Slice& s = CheckSlice(L, 1);
  lua_pushinteger(L, s.end - s.p);
  return 1;
}

// s:level(): how many views deep the slice is (1: the view it was made with).
// s:level(n): the read position and the first and last byte of level n (a negative n counts
// back from the current level), as 1-based positions in the string.
int SliceLevel(lua_State* L) {
  Slice& s = CheckSlice(L, 1);
  const auto depth = static_cast<lua_Integer>(s.levels.size()) + 1;
  if (lua_isnoneornil(L, 2)) {
    lua_pushinteger(L, depth);
    return 1;
  }
  const lua_Integer asked = luaL_checkinteger(L, 2);
  const lua_Integer n = asked < 0 ? asked + depth + 1 : asked;
  if (n < 1 || n > depth) {
    return luaL_error(L, "level %d out of range (the slice is %d deep)", static_cast<int>(asked),
                      static_cast<int>(depth));
  }
  const Slice::View v =
      n == depth ? Slice::View{s.head, s.p, s.end} : s.levels[static_cast<size_t>(n - 1)];
  lua_pushinteger(L, v.p - s.start + 1);
  lua_pushinteger(L, v.head - s.start + 1);
  lua_pushinteger(L, v.end - s.start);
  return 3;
}

// s:enter(): enters the length-delimited value at the read position; the view below goes on
// after the value. s:enter(i[, j]): enters bytes i..j of the current view (positions as
// slice.new takes them); the view below goes on where it was.
int SliceEnter(lua_State* L) {
  Slice& s = CheckSlice(L, 1);
  if (lua_isnoneornil(L, 2) && lua_isnoneornil(L, 3)) {
    const char* p = s.p;
    uint64_t len = 0;
    if (!GetVarint(p, s.end, len) || len > static_cast<uint64_t>(s.end - p)) {
      return luaL_error(L, "invalid bytes value at offset %d", static_cast<int>(s.p - s.start) + 1);
    }
    s.levels.push_back({s.head, p + len, s.end});
    s.head = s.p = p;
    s.end = p + len;
  } else {
    const auto [off, len] = Range(L, 2, static_cast<size_t>(s.end - s.head));
    s.levels.push_back({s.head, s.p, s.end});
    s.head = s.p = s.head + off;
    s.end = s.head + len;
  }
  lua_settop(L, 1);
  return 1;
}

int SliceLeave(lua_State* L) {
  Slice& s = CheckSlice(L, 1);
  const int n = static_cast<int>(luaL_optinteger(L, 2, 1));
  for (int i = 0; i < n && !s.levels.empty(); ++i) {
    s.head = s.levels.back().head;
    s.p = s.levels.back().p;
    s.end = s.levels.back().end;
    s.levels.pop_back();
  }
  lua_settop(L, 1);
  lua_pushinteger(L, static_cast<lua_Integer>(s.levels.size()) + 1);
  return 2;
}

int SliceResult(lua_State* L) {
  Slice& s = CheckSlice(L, 1);
  auto [off, len] = Range(L, 2, static_cast<size_t>(s.end - s.p));
  lua_pushlstring(L, s.p + off, len);
  return 1;
}

int SliceToHex(lua_State* L) {
  Slice& s = CheckSlice(L, 1);
  return PushHex(L, std::string_view(s.p, static_cast<size_t>(s.end - s.p)));
}

int SliceUnpack(lua_State* L) {
  Slice& s = CheckSlice(L, 1);
  const char* fmt = luaL_checkstring(L, 2);
  int arg = 3;
  int pushed = 0;
  for (; *fmt; ++fmt) {
    luaL_checkstack(L, 2, "too many values");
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
      // The cursor formats count from the start of the current view (error offsets, from the
      // start of the string).
      case '@':
        lua_pushinteger(L, s.p - s.head + 1);
        break;
      case '*':
      case '+': {
        lua_Integer pos = luaL_checkinteger(L, arg++);
        if (*fmt == '+') pos += s.p - s.head + 1;
        if (pos < 1 || pos > s.end - s.head + 1)
          luaL_error(L, "invalid position %d", static_cast<int>(pos));
        s.p = s.head + pos - 1;
        continue;
      }
      default:
        return luaL_error(L, "invalid formater: '%c'", *fmt);
    }
    ++pushed;
  }
  return pushed;
}

}  // namespace
}  // namespace lua::pb

extern "C" int luaopen_pb_slice(lua_State* L) {
  using namespace lua::pb;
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
    SetFunctions(L, {{"__gc", SliceGc}, {"__len", G<SliceLen>}});
  }
  lua_pop(L, 1);
  lua_createtable(L, 0, 4);
  SetFunctions(L, {{"new", G<SliceNew>},
                   {"unpack", G<SliceUnpack>},
                   {"tohex", G<SliceToHex>},
                   {"result", G<SliceResult>}});
  SetLoaded(L, "pb.slice");
  return 1;
}
