# The stored preferences reader: the file on disk can be torn, edited by hand or garbage.
# PrefsDocument.cpp is compiled into the target itself so that it carries the coverage
# instrumentation (the engine library is built without it).
keel_fuzz(engine_io_prefs_fuzz
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/engine_io_prefs_fuzz.cpp
    ${PROJECT_SOURCE_DIR}/engine/io/PrefsDocument.cpp
  DEPS nlohmann_json::nlohmann_json fmt::fmt)
target_include_directories(engine_io_prefs_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
