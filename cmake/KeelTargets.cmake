include(${CMAKE_CURRENT_LIST_DIR}/JumboSkip.cmake)

# Marks the sources of KEEL_JUMBO_SKIP among `sources` (absolute paths) as kept out of jumbo builds.
function(keel_jumbo_skip sources)
  foreach(src ${sources})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    if(rel IN_LIST KEEL_JUMBO_SKIP)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# keel_library(<name> [SOURCES ...] [DEPS ...]) makes the static library keel_<name> from the
# given sources, or, without SOURCES, from every .cpp under the calling folder except its
# tests/ and testing/ subfolders (so that parallel work on one folder never edits one list).
# PCH lists headers to precompile for the library (heavy headers that many of its files use).
function(keel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PCH" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER ARG_SOURCES EXCLUDE REGEX "/(tests|testing)/")
  endif()
  keel_jumbo_skip("${ARG_SOURCES}")
  add_library(keel_${name} STATIC ${ARG_SOURCES})
  target_include_directories(keel_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(keel_${name} PUBLIC ${ARG_DEPS})
  if(ARG_PCH)
    target_precompile_headers(keel_${name} PRIVATE ${ARG_PCH})
  endif()
endfunction()

# keel_tests(<name> [SOURCES ...] [DEPS ...]) makes the GoogleTest executable <name>_tests from
# the given sources or, without SOURCES, from tests/*_test.cpp. Each test case becomes its own
# ctest entry, discovered when ctest runs so that builds stay quick.
function(keel_tests name)
  if(NOT KEEL_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PCH" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  endif()
  if(NOT ARG_SOURCES)
    return()
  endif()
  keel_jumbo_skip("${ARG_SOURCES}")
  add_executable(${name}_tests ${ARG_SOURCES})
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock keel_test_main)
  # The test framework's headers are the heaviest thing most test files include: parse them once.
  target_precompile_headers(${name}_tests PRIVATE <gtest/gtest.h> <gmock/gmock.h> <string> <vector> <memory> ${ARG_PCH})
  target_compile_definitions(${name}_tests PRIVATE
    KEEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KEEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()
