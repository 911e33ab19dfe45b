# The network layer against its baselines: memcpy for the receive path, a plain blocking
# socket client for the round trip, eager accumulators for idle memory, and libcurl's easy
# interface for HTTP posts. Needs the shared test servers (nginx) from keel_testing.
if(TARGET keel_testing)
  keel_bench(net_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/net_bench.cpp
    DEPS keel_net keel_testing CURL::libcurl)
  target_include_directories(net_bench PRIVATE ${PROJECT_SOURCE_DIR})
endif()
