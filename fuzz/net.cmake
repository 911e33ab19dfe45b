# The receive accumulator, compiled into the target itself so that the fuzzer sees its branches.
keel_fuzz(net_dynamic_buffer_fuzz
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/net_dynamic_buffer_fuzz.cpp
    ${PROJECT_SOURCE_DIR}/net/DynamicBufferManager.cpp)
target_include_directories(net_dynamic_buffer_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
