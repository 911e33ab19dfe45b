# Presenting a frame to a window: the frame buffer's picture scaled and converted into the
# window and shown, on a virtual X server of the benchmark's own, as a ratio to a memset of the
# same buffer.
keel_bench(window_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/window_bench.cpp
  DEPS keel_engine keel_xtesting)
target_include_directories(window_bench PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(window_bench keel_window)
target_compile_definitions(window_bench PRIVATE KEEL_WINDOW_MODULE="$<TARGET_FILE:keel_window>")
