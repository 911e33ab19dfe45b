# Third-party libraries, all from Debian packages (tools/deps.sh installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(CLI11 REQUIRED)
find_package(pugixml REQUIRED)
# The libraries that only our code uses are linked from their packages' static archives:
# loading, relocating and initialising them as shared objects (protobuf registers every
# descriptor it ships) was a large part of the player's start, and only what we call is kept.
# Libraries that libcurl, libzip or OpenSSL also bring in stay shared, so there is one copy of
# each in the process.
find_package(Protobuf REQUIRED)
find_library(PROTOBUF_ARCHIVE NAMES libprotobuf.a REQUIRED)
set_target_properties(protobuf::libprotobuf PROPERTIES IMPORTED_LOCATION "${PROTOBUF_ARCHIVE}"
                      IMPORTED_LOCATION_RELEASE "${PROTOBUF_ARCHIVE}"
                      IMPORTED_LOCATION_DEBUG "${PROTOBUF_ARCHIVE}")
set_property(TARGET protobuf::libprotobuf APPEND PROPERTY INTERFACE_LINK_LIBRARIES ZLIB::ZLIB
                                                                                Threads::Threads)
set_target_properties(pugixml::pugixml PROPERTIES INTERFACE_LINK_LIBRARIES pugixml::static)
pkg_check_modules(LUAJIT REQUIRED IMPORTED_TARGET luajit)
find_library(LUAJIT_ARCHIVE NAMES libluajit-5.1.a REQUIRED)
set_target_properties(PkgConfig::LUAJIT PROPERTIES INTERFACE_LINK_LIBRARIES
                                                   "${LUAJIT_ARCHIVE};${CMAKE_DL_LIBS};m")
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
# lua-cjson's pkg-config file wants the PUC Lua 5.1 package; it needs only the C API, which
# LuaJIT provides, so link its static archive directly.
find_library(LUACJSON_LIBRARY NAMES liblua5.1-cjson.a lua5.1-cjson REQUIRED)
if(NOT TARGET keel::cjson)
  add_library(keel::cjson INTERFACE IMPORTED)
  target_include_directories(keel::cjson SYSTEM INTERFACE /usr/include/lua5.1)
  target_link_libraries(keel::cjson INTERFACE ${LUACJSON_LIBRARY} PkgConfig::LUAJIT)
endif()

if(NOT TARGET keel::asio)
  add_library(keel::asio INTERFACE IMPORTED)
  target_compile_definitions(keel::asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
  target_link_libraries(keel::asio INTERFACE Threads::Threads)
endif()
if(NOT TARGET keel::stb)
  add_library(keel::stb INTERFACE IMPORTED)
  target_include_directories(keel::stb SYSTEM INTERFACE /usr/include/stb)
endif()
# Debian's httplib.h holds declarations only; the code is in libcpp-httplib.so, built with the
# OpenSSL, zlib and Brotli defines that every includer must see too (pkg-config carries them).
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
if(NOT TARGET keel::httplib)
  add_library(keel::httplib INTERFACE IMPORTED)
  target_link_libraries(keel::httplib INTERFACE PkgConfig::CPPHTTPLIB Threads::Threads)
endif()

if(KEEL_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KEEL_BENCH)
  find_package(benchmark REQUIRED)
endif()
