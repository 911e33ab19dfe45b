// pb.conv: the integer and floating-point conversions of the wire format (zigzag, two's
// complement widths, IEEE bit patterns) for scripts that read or write raw values.
//
// 64-bit results go through PushInt64, so they follow the int64 option like decoded fields do.
#include "lua/pb/Pb.h"
#include "lua/pb/Wire.h"
#include "lua/pb/detail/Runtime.h"

namespace lua::pb {
namespace {

// Converts one script argument into one result, keeping no state between calls. Integer inputs
// pass through CheckWhole, which yields 64 bits that each converter then cuts or reinterprets with
// casts, so oversized input wraps instead of failing there. Results of 32 bits are pushed as plain
// Lua numbers, since a double holds them exactly.
lua_Integer CheckWhole(lua_State* L, int i) {
  FieldInfo f;
  f.name = "?";
  f.kind = Kind::Int64;
  return static_cast<lua_Integer>(static_cast<int64_t>(CheckInteger(L, i, f)));
}
// Sign-extends to the 64-bit form that int32 has on the wire: -1 becomes 64 one bits, pushed as
// unsigned.
int ConvEncodeInt32(lua_State* L) {
  PushInt64(L, Current(L).options,
            static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(CheckWhole(L, 1)))),
            true);
  return 1;
}
// Keeps the low 32 bits as signed, so 4294967295 gives -1.
int ConvDecodeInt32(lua_State* L) {
  lua_pushnumber(L, static_cast<int32_t>(CheckWhole(L, 1)));
  return 1;
}
int ConvEncodeUint32(lua_State* L) {
  lua_pushnumber(L, static_cast<uint32_t>(CheckWhole(L, 1)));
  return 1;
}
// The cast to uint32_t keeps the result non-negative: -2 gives 3, and -2147483648 gives
// 4294967295.
int ConvEncodeSint32(lua_State* L) {
  lua_pushnumber(L, static_cast<lua_Number>(
                        static_cast<uint32_t>(ZigZag(static_cast<int32_t>(CheckWhole(L, 1))))));
  return 1;
}
// Cutting to 32 bits comes before the zigzag step, so sign-extended input decodes too: 3 gives -2.
int ConvDecodeSint32(lua_State* L) {
  lua_pushnumber(L, static_cast<int32_t>(UnZigZag(static_cast<uint32_t>(CheckWhole(L, 1)))));
  return 1;
}
int ConvEncodeSint64(lua_State* L) {
  PushInt64(L, Current(L).options, ZigZag(static_cast<int64_t>(CheckWhole(L, 1))), true);
  return 1;
}
int ConvDecodeSint64(lua_State* L) {
  PushInt64(L, Current(L).options,
            static_cast<uint64_t>(UnZigZag(static_cast<uint64_t>(CheckWhole(L, 1)))), false);
  return 1;
}
// Narrows to single precision first, so digits a float cannot hold are lost. 1.0 gives 1065353216.
int ConvEncodeFloat(lua_State* L) {
  lua_pushnumber(L, FloatBits(static_cast<float>(luaL_checknumber(L, 1))));
  return 1;
}
int ConvDecodeFloat(lua_State* L) {
  lua_pushnumber(L, BitsFloat(static_cast<uint32_t>(CheckWhole(L, 1))));
  return 1;
}
// A bit pattern can need all 64 bits, more than a Lua number holds exactly, hence PushInt64.
int ConvEncodeDouble(lua_State* L) {
  PushInt64(L, Current(L).options, DoubleBits(luaL_checknumber(L, 1)), true);
  return 1;
}
int ConvDecodeDouble(lua_State* L) {
  lua_pushnumber(L, BitsDouble(static_cast<uint64_t>(CheckWhole(L, 1))));
  return 1;
}

}  // namespace
}  // namespace lua::pb

extern "C" int luaopen_pb_conv(lua_State* L) {
  using namespace lua::pb;
  lua_createtable(L, 0, 12);
  // Both uint32 names share one function, because each direction just reduces the value to its low
  // 32 bits: -1 gives 4294967295.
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
