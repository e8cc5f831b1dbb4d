# The embedded asset table: the run-time table and asset protocol (vyk_assets), the build-time packer
# (vyk_pack_assets, whose generator is also a library for tests) and vyk_embed_assets().

set(VYK_ASSETS_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/..")

add_library(vyk_assets STATIC
  ${VYK_ASSETS_SOURCE_DIR}/manifest/asset_table.cpp
  ${VYK_ASSETS_SOURCE_DIR}/framework/asset_protocol.cpp)
target_include_directories(vyk_assets PUBLIC ${VYK_ASSETS_SOURCE_DIR})
target_link_libraries(vyk_assets
  PUBLIC PkgConfig::BROTLIDEC PkgConfig::SODIUM
  PRIVATE PkgConfig::GIO PkgConfig::ICU)

add_library(vyk_asset_packer STATIC ${VYK_ASSETS_SOURCE_DIR}/tools/pack_assets/packer.cpp)
target_link_libraries(vyk_asset_packer PUBLIC vyk_assets PkgConfig::BROTLIENC PkgConfig::SODIUM)

add_executable(vyk_pack_assets ${VYK_ASSETS_SOURCE_DIR}/tools/pack_assets/main.cpp)
target_link_libraries(vyk_pack_assets PRIVATE vyk_asset_packer)

# vyk_embed_assets(<target> <dist_dir>): packs every file under <dist_dir> into a generated source
# that defines vyk::embedded_asset_table() and links it into <target>. The source is made again
# whenever a file under <dist_dir> changes, appears or disappears; targets that embed the same folder
# share one generated source.
function(vyk_embed_assets target dist_dir)
  get_filename_component(dist_dir "${dist_dir}" ABSOLUTE)
  string(MD5 dist_id "${dist_dir}")
  string(SUBSTRING "${dist_id}" 0 12 dist_id)
  set(table_lib "vyk_embedded_assets_${dist_id}")
  if(NOT TARGET ${table_lib})
    file(GLOB_RECURSE dist_files CONFIGURE_DEPENDS "${dist_dir}/*")
    set(generated "${CMAKE_CURRENT_BINARY_DIR}/${table_lib}.cpp")
    # The list of files changes (and so repacks) when a file disappears, which no file date shows.
    set(file_list "${CMAKE_CURRENT_BINARY_DIR}/${table_lib}.files")
    string(REPLACE ";" "\n" dist_file_lines "${dist_files}")
    file(CONFIGURE OUTPUT "${file_list}" CONTENT "${dist_file_lines}\n" @ONLY)
    add_custom_command(
      OUTPUT "${generated}"
      COMMAND vyk_pack_assets "${dist_dir}" "${generated}"
      DEPENDS vyk_pack_assets "${file_list}" ${dist_files}
      COMMENT "Packing the web client (${dist_dir}) into the embedded asset table"
      VERBATIM)
    add_library(${table_lib} OBJECT "${generated}")
    target_link_libraries(${table_lib} PUBLIC vyk_assets)
  endif()
  target_link_libraries(${target} PRIVATE ${table_lib} vyk_assets)
endfunction()

add_executable(vyk_asset_tests
  ${VYK_ASSETS_SOURCE_DIR}/tests/asset_table_test.cpp
  ${VYK_ASSETS_SOURCE_DIR}/tests/asset_protocol_test.cpp
  ${VYK_ASSETS_SOURCE_DIR}/tests/asset_embedded_test.cpp)
target_link_libraries(vyk_asset_tests PRIVATE vyk_asset_packer GTest::gtest_main)
target_compile_definitions(vyk_asset_tests PRIVATE VYK_TEST_DIST_DIR="${VYK_DIST_DIR}")
vyk_embed_assets(vyk_asset_tests "${VYK_DIST_DIR}")
gtest_discover_tests(vyk_asset_tests TEST_PREFIX "asset." DISCOVERY_TIMEOUT 60)
