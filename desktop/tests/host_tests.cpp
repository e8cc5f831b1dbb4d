#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/bridge.h"
#include "framework/fatal.h"
#include "framework/invoke_key.h"
#include "framework/z85.h"
#include "manifest/app_manifest.h"
#include "manifest/asset_table.h"
#include "manifest/window_definition.h"
#include "src/run_app.h"

namespace vyk {
namespace {

TEST(Z85, KnownVectors) {
  // The reference vector of the Z85 definition, and edge values.
  const std::array<std::uint8_t, 8> hello{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(hello), "HelloWorld");
  const std::array<std::uint8_t, 4> zeros{0, 0, 0, 0};
  EXPECT_EQ(z85_encode(zeros), "00000");
  const std::array<std::uint8_t, 4> ones{0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(z85_encode(ones), "%nSc0");
  EXPECT_EQ(z85_encode({}), "");
  const std::array<std::uint8_t, 3> odd{1, 2, 3};
  EXPECT_EQ(z85_encode(odd), std::nullopt);
}

TEST(InvokeKey, TwentyZ85CharactersFreshEachTime) {
  const std::string alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  const std::string first = make_invoke_key();
  const std::string second = make_invoke_key();
  EXPECT_EQ(first.size(), 20u);
  EXPECT_EQ(first.find_first_not_of(alphabet), std::string::npos);
  EXPECT_NE(first, second);
}

TEST(StartupThread, HasEightMebibyteStackAndItsName) {
  std::size_t stack_size = 0;
  char name[16] = {};
  std::exception_ptr failure;
  const std::string error = run_on_startup_thread(
      [&] {
        pthread_attr_t attr;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        pthread_attr_getstacksize(&attr, &stack_size);
        pthread_attr_destroy(&attr);
        pthread_getname_np(pthread_self(), name, sizeof name);
      },
      failure);
  EXPECT_EQ(error, "");
  EXPECT_FALSE(failure);
  EXPECT_EQ(stack_size, 8388608u);
  EXPECT_STREQ(name, kStartupThreadName);
}

TEST(StartupThread, FatalErrorComesBackToTheCaller) {
  std::exception_ptr failure;
  EXPECT_EQ(run_on_startup_thread([] { fatal("broken"); }, failure), "");
  ASSERT_TRUE(failure);
  EXPECT_THROW(std::rethrow_exception(failure), FatalError);
}

TEST(WindowDefinition, MainWindowValues) {
  const WindowDefinition w = make_main_window_definition("VYK Rora Zorivad");
  // The seven fields the application sets.
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "VYK Rora Zorivad");
  EXPECT_EQ(w.width, 1200.0);
  EXPECT_EQ(w.height, 800.0);
  EXPECT_EQ(w.min_width, 800.0);
  EXPECT_EQ(w.min_height, 600.0);
  // Every other field holds the value of an absent key.
  WindowDefinition defaults;
  defaults.label = w.label;
  defaults.url = w.url;
  defaults.title = w.title;
  defaults.width = w.width;
  defaults.height = w.height;
  defaults.min_width = w.min_width;
  defaults.min_height = w.min_height;
  EXPECT_EQ(w, defaults);
  // A sample of those defaults, checked against their documented values.
  EXPECT_TRUE(w.create);
  EXPECT_TRUE(w.drag_drop_enabled);
  EXPECT_FALSE(w.center);
  EXPECT_FALSE(w.x || w.y || w.max_width || w.max_height || w.prevent_overflow);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.focus && w.focusable && w.visible && w.decorations && w.shadow);
  EXPECT_FALSE(w.fullscreen || w.transparent || w.maximized || w.always_on_bottom || w.always_on_top);
  EXPECT_FALSE(w.visible_on_all_workspaces || w.content_protected || w.skip_taskbar || w.incognito);
  EXPECT_FALSE(w.use_https_scheme || w.zoom_hotkeys_enabled || w.browser_extensions_enabled);
  EXPECT_TRUE(w.browser_accelerator_keys && w.allow_link_preview && w.general_autofill_enabled);
  EXPECT_FALSE(w.javascript_disabled || w.limit_navigations_to_app_bound_domains);
  EXPECT_FALSE(w.theme || w.devtools || w.background_color || w.data_directory || w.user_agent || w.parent);
  EXPECT_EQ(w.title_bar_style, TitleBarStyle::Visible);
  EXPECT_EQ(w.scroll_bar_style, ScrollBarStyle::Default);
}

TEST(AppManifest, IdentityPackageAndIcon) {
  const AppManifest m = build_app_manifest(&embedded_asset_table());
  EXPECT_EQ(m.product_name, "VYK Rora Zorivad");
  EXPECT_EQ(m.version, "1.0.0");
  EXPECT_EQ(m.identifier, "com.empresa.vykchat");
  ASSERT_EQ(m.windows.size(), 1u);
  EXPECT_EQ(m.windows[0], make_main_window_definition("VYK Rora Zorivad"));
  EXPECT_EQ(m.dev_url, (Url{"http", "localhost", "/", 5173}));
  EXPECT_EQ(m.frontend_dist, "../dist");
  EXPECT_EQ(m.bundle_icons, (std::vector<std::string>{"../resources/icon.png", "../resources/icon.ico"}));
  EXPECT_FALSE(m.content_security_policy);
  EXPECT_TRUE(m.plugin_config.empty());
  EXPECT_EQ(m.package.name, "VYK Rora Zorivad");
  EXPECT_EQ(m.package.version, (SemanticVersion{1, 0, 0, "", ""}));
  EXPECT_EQ(m.package.authors, "VYK");
  EXPECT_EQ(m.package.description, "Cliente Desktop Rora Zorivad Davrilon");
  EXPECT_EQ(m.assets, &embedded_asset_table());
  ASSERT_TRUE(m.authority);
  EXPECT_EQ(m.authority->permissions().resolved.allowed.size(), 98u);
  // The icon embedded from resources/icon.png decodes into a square RGBA image.
  ASSERT_TRUE(m.default_window_icon);
  EXPECT_GT(m.default_window_icon->width, 0);
  EXPECT_EQ(m.default_window_icon->width, m.default_window_icon->height);
  EXPECT_EQ(m.default_window_icon->rgba.size(),
            static_cast<std::size_t>(m.default_window_icon->width) * m.default_window_icon->height * 4);
}

TEST(AppManifest, BrokenIconLeavesNoIcon) {
  const std::uint8_t garbage[] = {1, 2, 3, 4, 5};
  std::string error;
  EXPECT_FALSE(decode_icon(garbage, sizeof garbage, error));
  EXPECT_FALSE(error.empty());
}

TEST(AppManifest, SemanticVersionParsing) {
  EXPECT_EQ(parse_semantic_version("1.0.0"), (SemanticVersion{1, 0, 0, "", ""}));
  EXPECT_EQ(parse_semantic_version("2.10.3-rc.1+build.5"), (SemanticVersion{2, 10, 3, "rc.1", "build.5"}));
  for (const char* bad : {"", "1.0", "1.0.0.0", "01.0.0", "1.0.x", "1.0.0-", "1..0", "v1.0.0"})
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  EXPECT_FALSE(parse_url("not a url"));
}

TEST(Bridge, RequestParsing) {
  auto request = parse_bridge_request(R"({"cmd":"save_token","args":{"token":"t"},"key":"k"})");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->command, "save_token");
  EXPECT_EQ(request->args, (nlohmann::json{{"token", "t"}}));
  EXPECT_EQ(request->key, "k");
  // Missing arguments are an empty object.
  request = parse_bridge_request(R"({"cmd":"get_token","key":"k"})");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->args, nlohmann::json::object());
  for (const char* bad : {"", "not json", "[]", R"({"cmd":1,"key":"k"})", R"({"cmd":"get_token"})"})
    EXPECT_FALSE(parse_bridge_request(bad)) << bad;
}

TEST(Bridge, ReplyEnvelope) {
  EXPECT_EQ(nlohmann::json::parse(bridge_reply(CommandAnswer::success(true))),
            (nlohmann::json{{"ok", true}, {"value", true}}));
  EXPECT_EQ(nlohmann::json::parse(bridge_reply(CommandAnswer::success(nullptr))),
            (nlohmann::json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(nlohmann::json::parse(bridge_reply(CommandAnswer::failure("Command x not found"))),
            (nlohmann::json{{"ok", false}, {"error", "Command x not found"}}));
}

TEST(Bridge, PageScriptCarriesTheKeyAsAStringLiteral) {
  const std::string script = bridge_page_script("ab\"c\\d");
  EXPECT_NE(script.find(R"(var key = "ab\"c\\d";)"), std::string::npos);
  EXPECT_NE(script.find("__vykBridge"), std::string::npos);
}

}  // namespace
}  // namespace vyk
