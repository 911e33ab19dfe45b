// The `pb` module: Protocol Buffers for scripts, on libprotobuf's descriptors.
//
//   local pb = require "pb"
//   assert(pb.load(descriptorSetBytes))          -- a binary FileDescriptorSet
//   local bytes = pb.encode(".game.Login", { account = "a", token = "t" })
//   local msg = pb.decode("game.Login", bytes)    -- type names with or without the dot
//
// The API is the one game scripts are commonly written against: load, loadfile, clear, encode,
// decode, pack, unpack, types, type, fields, field, typefmt, enum, defaults, hook, encode_hook,
// tohex, fromhex, result, option, state; and the modules "pb.slice" (a reader), "pb.buffer" (a
// writer), "pb.conv" (number conversions) and "pb.io" (whole-file and stdio reads and writes).
// Encode and decode walk the wire format straight from the descriptors into Lua tables.
#pragma once

struct lua_State;

extern "C" {
// Opens `pb`, registers it as package.loaded.pb and makes the sub-modules requirable; pushes
// the module table.
int luaopen_pb(lua_State* L);
int luaopen_pb_slice(lua_State* L);
int luaopen_pb_buffer(lua_State* L);
int luaopen_pb_conv(lua_State* L);
int luaopen_pb_io(lua_State* L);
}
