# The desktop host, our web-view framework layer and the platform layer, the two executables
# (vyk-rora-zorivad and the test build vyk-rora-zorivad-automation) and their tests.

# Platform layer (Linux).
add_library(vyk_platform STATIC
  platform/linux/random.cpp
  platform/linux/folders.cpp
  platform/linux/sized_thread.cpp)
target_link_libraries(vyk_platform PUBLIC Threads::Threads)
# The platform's part of the web view: the engine's report that a web view's web process ended, the
# colours of its window and the engine features that the program's web views set.
add_library(vyk_platform_webview STATIC
  platform/linux/web_process.cpp
  platform/linux/window_colours.cpp
  platform/linux/engine_features.cpp)
target_link_libraries(vyk_platform_webview PUBLIC PkgConfig::WEBKIT)

# Application manifest and main window definition; the icon is embedded into the executable.
add_library(vyk_manifest STATIC
  manifest/window_definition.cpp
  manifest/app_manifest.cpp)
target_compile_definitions(vyk_manifest PRIVATE VYK_ICON_PATH="${VYK_RESOURCES_DIR}/icon.png")
set_source_files_properties(manifest/app_manifest.cpp PROPERTIES OBJECT_DEPENDS "${VYK_RESOURCES_DIR}/icon.png")
target_link_libraries(vyk_manifest PUBLIC nlohmann_json::nlohmann_json PkgConfig::GTK PkgConfig::GIO)
target_link_libraries(vyk_manifest PUBLIC vyk_permissions)

# The framework's parts that need no display: invoke key, command bridge protocol and routing.
add_library(vyk_framework_core STATIC
  framework/z85.cpp
  framework/invoke_key.cpp
  framework/bridge.cpp
  framework/drag_item.cpp
  framework/page_recovery.cpp)
target_link_libraries(vyk_framework_core PUBLIC vyk_platform nlohmann_json::nlohmann_json)

# The framework proper (GTK window, WebKit web view, asset scheme, bridge transport), built twice:
# the test build alone allows WebKit automation.
foreach(variant IN ITEMS normal automation)
  if(variant STREQUAL "normal")
    set(lib vyk_framework)
  else()
    set(lib vyk_framework_automation)
  endif()
  add_library(${lib} STATIC framework/application.cpp)
  target_link_libraries(${lib} PUBLIC vyk_framework_core vyk_platform_webview vyk_manifest PkgConfig::GTK PkgConfig::WEBKIT)
  if(variant STREQUAL "automation")
    target_compile_definitions(${lib} PRIVATE VYK_AUTOMATION=1)
  endif()
  target_link_libraries(${lib} PUBLIC vyk_assets vyk_permissions)
endforeach()

# The host: start-up and its command handler.
add_library(vyk_host STATIC src/run_app.cpp)
target_link_libraries(vyk_host PUBLIC vyk_manifest vyk_platform vyk_assets vyk_permissions vyk_tokens
  nlohmann_json::nlohmann_json)

foreach(exe IN ITEMS vyk-rora-zorivad vyk-rora-zorivad-automation)
  add_executable(${exe} src/main.cpp)
  if(exe STREQUAL "vyk-rora-zorivad")
    target_link_libraries(${exe} PRIVATE vyk_host vyk_framework)
  else()
    target_link_libraries(${exe} PRIVATE vyk_host vyk_framework_automation)
  endif()
  vyk_embed_assets(${exe} "${VYK_DIST_DIR}")
endforeach()

# Tests.
add_executable(host_tests tests/host_tests.cpp)
target_link_libraries(host_tests PRIVATE vyk_host vyk_framework vyk_framework_core vyk_manifest GTest::gtest_main)
vyk_embed_assets(host_tests "${VYK_DIST_DIR}")
gtest_discover_tests(host_tests)

# Sends WM_DELETE_WINDOW to a window the way a window manager does (used by the end-to-end tests).
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
add_executable(vyk-send-wm-delete tests/tools/send_wm_delete.c)
target_link_libraries(vyk-send-wm-delete PRIVATE PkgConfig::X11)
# Reports the tallest band of one colour in a window's rectangle, reading after reading (the lists' tests).
add_executable(vyk-blank-bands tests/tools/blank_bands.c)
target_link_libraries(vyk-blank-bands PRIVATE PkgConfig::X11)

# Reports the colours a window shows, reading after reading (empty frames, the program's own colours).
add_executable(vyk-window-colours tests/tools/window_colours.c)
target_link_libraries(vyk-window-colours PRIVATE PkgConfig::X11)

# Saves a window's picture as PNG (used by the end-to-end tests where the window shows no page).
add_executable(vyk-window-shot tests/tools/window_shot.c)
target_link_libraries(vyk-window-shot PRIVATE PkgConfig::GTK PkgConfig::X11)

# The program as users get it cannot allow WebKit automation: it does not even reference the call.
add_test(NAME host.normal_build_allows_no_automation
  COMMAND sh -c "nm -D --undefined-only \"$1\" | grep -q webkit_web_context_set_automation_allowed && exit 1; nm -D --undefined-only \"$2\" | grep -q webkit_web_context_set_automation_allowed"
          sh $<TARGET_FILE:vyk-rora-zorivad> $<TARGET_FILE:vyk-rora-zorivad-automation>)
