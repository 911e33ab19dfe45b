# The pb module on outside input: decode of random bytes against a rich schema, and load of
# random descriptor bytes. The module's sources are compiled into the targets so that the
# fuzzer sees their branches.
set(LUA_FUZZ_PB ${CMAKE_CURRENT_BINARY_DIR}/lua_fuzz_schema.pb)
add_custom_command(OUTPUT ${LUA_FUZZ_PB}
  COMMAND protobuf::protoc --include_imports --descriptor_set_out=${LUA_FUZZ_PB}
          -I ${PROJECT_SOURCE_DIR}/lua/tests/proto
          ${PROJECT_SOURCE_DIR}/lua/tests/proto/test2.proto ${PROJECT_SOURCE_DIR}/lua/tests/proto/test3.proto
  DEPENDS ${PROJECT_SOURCE_DIR}/lua/tests/proto/test2.proto ${PROJECT_SOURCE_DIR}/lua/tests/proto/test3.proto
  VERBATIM)
add_custom_target(lua_fuzz_schema DEPENDS ${LUA_FUZZ_PB})

file(GLOB LUA_PB_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/lua/pb/*.cpp)
list(APPEND LUA_PB_SOURCES
  ${PROJECT_SOURCE_DIR}/lua/Boundary.cpp
  ${PROJECT_SOURCE_DIR}/lua/Error.cpp)
foreach(target lua_pb_decode_fuzz lua_pb_load_fuzz)
  keel_fuzz(${target}
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${target}.cpp ${LUA_PB_SOURCES}
    DEPS PkgConfig::LUAJIT protobuf::libprotobuf)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE KEEL_FUZZ_PB="${LUA_FUZZ_PB}")
  add_dependencies(${target} lua_fuzz_schema)
endforeach()
