# Asset bundles and the documents inside them, on outside input: bundle bytes as they would
# arrive from a download, and prefab, atlas, material and manifest JSON. The asset layer's
# sources are compiled into the targets so that the fuzzer sees their branches; the rest of
# the engine comes from its library.
file(GLOB KEEL_FUZZ_ASSET_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/engine/assets/*.cpp ${PROJECT_SOURCE_DIR}/engine/assets/detail/*.cpp)
foreach(target resources_bundle_fuzz resources_documents_fuzz)
  keel_fuzz(${target}
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${target}.cpp ${KEEL_FUZZ_ASSET_SOURCES}
    DEPS keel_engine)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endforeach()
