keel_bench(util_crc32_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/crc32_bench.cpp
  DEPS keel_util ZLIB::ZLIB OpenSSL::Crypto)
keel_bench(util_priority_queue_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/priority_queue_bench.cpp
  DEPS keel_util)
