# The server list: the content server's reply that names the game server.
keel_fuzz(host_server_list_fuzz
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/host_server_list_fuzz.cpp
    ${PROJECT_SOURCE_DIR}/host/ServerList.cpp)
target_include_directories(host_server_list_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
