# The receive accumulator, compiled into the target itself so that the fuzzer sees its branches.
keel_fuzz(net_dynamic_buffer_fuzz
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/net_dynamic_buffer_fuzz.cpp
    ${PROJECT_SOURCE_DIR}/net/DynamicBufferManager.cpp)
target_include_directories(net_dynamic_buffer_fuzz PRIVATE ${PROJECT_SOURCE_DIR})

# The socket frame cutter with the records it fills, likewise compiled in.
keel_fuzz(net_frame_fuzz
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/net_frame_fuzz.cpp
    ${PROJECT_SOURCE_DIR}/net/sockets/MessageProcessor.cpp
    ${PROJECT_SOURCE_DIR}/net/sockets/detail/EventBatch.cpp
    ${PROJECT_SOURCE_DIR}/net/sockets/AsyncUserToken.cpp
    ${PROJECT_SOURCE_DIR}/net/sockets/NetworkEventArgs.cpp
    ${PROJECT_SOURCE_DIR}/net/DynamicBufferManager.cpp
    ${PROJECT_SOURCE_DIR}/net/RawMessage.cpp
    ${PROJECT_SOURCE_DIR}/net/NetSettings.cpp
  DEPS keel_engine keel::asio)
target_include_directories(net_frame_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
