# The hot update's files from outside or from a disk a crash may tear: the package list (the
# server's reply, or the local list) and the install journal. Their readers are compiled into
# the targets so that the fuzzer sees their branches; the engine comes from its library.
keel_fuzz(hotfix_package_list_fuzz
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/hotfix_package_list_fuzz.cpp
    ${PROJECT_SOURCE_DIR}/hotfix/LoadXmlTools.cpp
    ${PROJECT_SOURCE_DIR}/hotfix/PackageList.cpp
  DEPS keel_engine pugixml::pugixml)
target_include_directories(hotfix_package_list_fuzz PRIVATE ${PROJECT_SOURCE_DIR})

# The journal's text names the kept content's plan, whose reader lives with the rest of the hot
# update: this target links the hot update's library (instrumented like every library here).
keel_fuzz(hotfix_update_journal_fuzz
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/hotfix_update_journal_fuzz.cpp
  DEPS keel_hotfix keel_engine nlohmann_json::nlohmann_json)
target_include_directories(hotfix_update_journal_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
