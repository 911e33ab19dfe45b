# The script API as a whole: every export the composition root lists, driven by
# lua_api_driver.lua. The target links what the keel executable links, and every one of those
# libraries is built instrumented here, so that a fault anywhere behind a script call is seen
# by the sanitizers and its branches by the fuzzer.
set(LUA_API_LIBRARIES keel_engine keel_util keel_lua keel_config keel_bridge keel_net
  keel_resources keel_hotfix keel_storage keel_widgets keel_sdk keel_host)
# clang 14 cannot emit the function-type check of -fsanitize=undefined next to the fuzzer's
# coverage tables in some files ("Cannot represent a difference across sections"): that one
# check is left out.
set(LUA_API_SANITIZE -fsanitize=address,undefined -fno-sanitize=function)
foreach(lib ${LUA_API_LIBRARIES})
  target_compile_options(${lib} PRIVATE ${LUA_API_SANITIZE} -fsanitize=fuzzer-no-link)
  target_link_options(${lib} INTERFACE -fsanitize=address,undefined)
endforeach()

# The demo's component types are registered with the rest (app/Types.cpp): all of them come.
file(GLOB LUA_API_DEMO_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/app/demo/*.cpp)
keel_fuzz(lua_api_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lua_api_fuzz.cpp ${CMAKE_CURRENT_SOURCE_DIR}/LoopbackOnly.cpp
          ${PROJECT_SOURCE_DIR}/app/Exports.cpp ${PROJECT_SOURCE_DIR}/app/Types.cpp
          ${LUA_API_DEMO_SOURCES}
  DEPS ${LUA_API_LIBRARIES} fmt::fmt ${CMAKE_DL_LIBS})
target_include_directories(lua_api_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(lua_api_fuzz PRIVATE -fno-sanitize=function)
target_compile_definitions(lua_api_fuzz PRIVATE
  KEEL_FUZZ_LUA_DRIVER="${CMAKE_CURRENT_SOURCE_DIR}/lua_api_driver.lua")
