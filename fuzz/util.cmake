# The INI reader, compiled into the target itself so that the fuzzer sees its branches.
keel_fuzz(util_ini_fuzz
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/util_ini_fuzz.cpp
    ${PROJECT_SOURCE_DIR}/util/fileextension/IniFile.cpp
    ${PROJECT_SOURCE_DIR}/util/fileextension/IniContent.cpp)
target_include_directories(util_ini_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
