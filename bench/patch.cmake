# Delta patches: what a one-line change in a 1 MiB code bundle costs to fetch, and how long
# applying a patch to an 8 MiB bundle takes, beside copying the same bundle.
keel_bench(patch_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/patch_bench.cpp
  DEPS keel_hotfix keel_packager ZLIB::ZLIB)
target_include_directories(patch_bench PRIVATE ${PROJECT_SOURCE_DIR})
