keel_bench(storage_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/storage_bench.cpp
  DEPS keel_storage keel_engine)
