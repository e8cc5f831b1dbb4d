# The host's token commands, the token file and the user's data protection, with their tests.

set(VYK_TOKENS_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/..")

add_library(vyk_tokens STATIC
  ${VYK_TOKENS_SOURCE_DIR}/src/commands.cpp
  ${VYK_TOKENS_SOURCE_DIR}/src/token_file.cpp
  ${VYK_TOKENS_SOURCE_DIR}/platform/linux/data_protection.cpp)
target_include_directories(vyk_tokens PUBLIC ${VYK_TOKENS_SOURCE_DIR})
target_link_libraries(vyk_tokens
  PUBLIC nlohmann_json::nlohmann_json
  PRIVATE vyk_permissions vyk_platform PkgConfig::SODIUM PkgConfig::ICU)

add_executable(vyk_token_tests
  ${VYK_TOKENS_SOURCE_DIR}/tests/token_commands_test.cpp)
target_link_libraries(vyk_token_tests PRIVATE vyk_tokens PkgConfig::SODIUM GTest::gtest_main)
gtest_discover_tests(vyk_token_tests TEST_PREFIX "token." DISCOVERY_TIMEOUT 60)
