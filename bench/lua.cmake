# The script layer against its baselines: hand-written C functions, a raw lua_pcall, cjson and
# libprotobuf's generated code for the same message.
set(LUA_BENCH_PROTO ${PROJECT_SOURCE_DIR}/lua/tests/proto/test3.proto)
set(LUA_BENCH_GEN ${CMAKE_CURRENT_BINARY_DIR}/lua_bench_gen)
add_custom_command(
  OUTPUT ${LUA_BENCH_GEN}/test3.pb.cc ${LUA_BENCH_GEN}/test3.pb.h ${LUA_BENCH_GEN}/test3.desc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${LUA_BENCH_GEN}
  COMMAND protobuf::protoc --cpp_out=${LUA_BENCH_GEN} --descriptor_set_out=${LUA_BENCH_GEN}/test3.desc
          -I ${PROJECT_SOURCE_DIR}/lua/tests/proto ${LUA_BENCH_PROTO}
  DEPENDS ${LUA_BENCH_PROTO} VERBATIM)
keel_bench(lua_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lua_bench.cpp ${LUA_BENCH_GEN}/test3.pb.cc
  DEPS keel_bridge keel_lua protobuf::libprotobuf)
target_include_directories(lua_bench PRIVATE ${LUA_BENCH_GEN})
target_compile_definitions(lua_bench PRIVATE KEEL_BENCH_PB="${LUA_BENCH_GEN}/test3.desc")
