# Permission catalogue, main window capability, command authority, shell-open plugin, app command set.

# The catalogue model and the capability resolution, shared by the build-time resolver and the program.
add_library(vyk_permission_model STATIC manifest/command_permissions.cpp)
target_link_libraries(vyk_permission_model PUBLIC nlohmann_json::nlohmann_json)

# Build-time resolver: turns the catalogue and the capability into C++ source.
add_library(vyk_catalogue_source STATIC tools/resolve_capability/catalogue_source.cpp)
target_link_libraries(vyk_catalogue_source PUBLIC vyk_permission_model)
add_executable(vyk_resolve_capability tools/resolve_capability/main.cpp)
target_link_libraries(vyk_resolve_capability PRIVATE vyk_catalogue_source)

set(VYK_PERMISSION_CATALOGUE ${CMAKE_CURRENT_SOURCE_DIR}/manifest/permissions/catalogue.txt)
set(VYK_MAIN_CAPABILITY ${CMAKE_CURRENT_SOURCE_DIR}/manifest/capabilities/main.json)
set(VYK_PERMISSIONS_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/generated/command_permissions_data.cpp)
add_custom_command(
  OUTPUT ${VYK_PERMISSIONS_GENERATED}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND vyk_resolve_capability --catalogue ${VYK_PERMISSION_CATALOGUE}
          --capability ${VYK_MAIN_CAPABILITY} --output ${VYK_PERMISSIONS_GENERATED}
  DEPENDS vyk_resolve_capability ${VYK_PERMISSION_CATALOGUE} ${VYK_MAIN_CAPABILITY}
  COMMENT "Resolving the main window capability through the permission catalogue"
  VERBATIM)

add_library(vyk_permissions STATIC
  ${VYK_PERMISSIONS_GENERATED}
  framework/command_authority.cpp
  framework/app_commands.cpp
  framework/shell_plugin.cpp
  platform/linux/default_handler.cpp)
target_link_libraries(vyk_permissions
  PUBLIC vyk_permission_model nlohmann_json::nlohmann_json
  PRIVATE PkgConfig::ICU PkgConfig::GIO)

# Tests.
add_executable(vyk_permissions_tests tests/permissions_catalogue_test.cpp)
target_compile_definitions(vyk_permissions_tests PRIVATE
  VYK_PERMISSION_CATALOGUE="${VYK_PERMISSION_CATALOGUE}"
  VYK_MAIN_CAPABILITY="${VYK_MAIN_CAPABILITY}")
target_link_libraries(vyk_permissions_tests PRIVATE vyk_permissions vyk_catalogue_source GTest::gtest_main)
gtest_discover_tests(vyk_permissions_tests TEST_PREFIX "permissions.")

add_executable(vyk_authority_tests tests/authority_table_test.cpp)
target_link_libraries(vyk_authority_tests PRIVATE vyk_permissions GTest::gtest_main)
gtest_discover_tests(vyk_authority_tests TEST_PREFIX "authority.")

add_executable(vyk_shell_tests tests/shell_open_test.cpp)
target_link_libraries(vyk_shell_tests PRIVATE vyk_permissions PkgConfig::GIO GTest::gtest_main)
gtest_discover_tests(vyk_shell_tests TEST_PREFIX "shell.")
