# Resource manager: cached hits, unload/revive, an eviction pass and merged async opens, each
# printed as a ratio to its baseline (a plain map lookup of the same keys, or one request).
keel_bench(resources_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/resources_bench.cpp
  DEPS keel_resources keel_packager keel_testing)
target_include_directories(resources_bench PRIVATE ${PROJECT_SOURCE_DIR})
