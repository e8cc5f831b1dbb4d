/*
 * Tests the host's own building blocks: Z85 encoding and the invoke key built from it, the startup
 * thread, the main window's definition, the manifest built from the embedded assets, and the
 * bridge that carries page requests and replies. A bridge message is a key line followed by JSON.
 * parse_bridge_request splits the two, bridge_reply wraps a CommandAnswer for the page, and
 * bridge_page_script embeds the key the page must send back. PageRecovery takes an injected clock,
 * so its one-minute window of process ends is tested with set times instead of real waiting.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/bridge.h"
#include "framework/fatal.h"
#include "framework/invoke_key.h"
#include "framework/page_recovery.h"
#include "framework/z85.h"
#include "manifest/app_manifest.h"
#include "manifest/asset_table.h"
#include "manifest/window_definition.h"
#include "src/run_app.h"

namespace vyk {
namespace {

// Z85 turns each 4 bytes, read big-endian, into 5 base-85 characters from the alphabet listed in
// the next test. Input whose length is not a multiple of 4 gets no encoding.
TEST(Z85, KnownVectors) {
  // The reference vector of the Z85 definition, and edge values.
  const std::array<std::uint8_t, 8> hello{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(hello), "HelloWorld");
  const std::array<std::uint8_t, 4> zeros{0, 0, 0, 0};
  // Zero is digit 0 in every position, and digit 0 is the character '0'.
  EXPECT_EQ(z85_encode(zeros), "00000");
  const std::array<std::uint8_t, 4> ones{0xFF, 0xFF, 0xFF, 0xFF};
  // 0xFFFFFFFF = 4294967295 has the base-85 digits 82, 23, 54, 12, 0, which the alphabet maps to
  // '%', 'n', 'S', 'c', '0'.
  EXPECT_EQ(z85_encode(ones), "%nSc0");
  // Empty input is a multiple of 4 and encodes to the empty string.
  EXPECT_EQ(z85_encode({}), "");
  const std::array<std::uint8_t, 3> odd{1, 2, 3};
  // Three bytes cannot fill a 4-byte group, so there is no encoding.
  EXPECT_EQ(z85_encode(odd), std::nullopt);
}

TEST(InvokeKey, TwentyZ85CharactersFreshEachTime) {
  // The 85 Z85 characters; a key may use no others.
  const std::string alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  const std::string first = make_invoke_key();
  const std::string second = make_invoke_key();
  // Twenty characters is what Z85 gives for 16 bytes, 5 characters for every 4.
  EXPECT_EQ(first.size(), 20u);
  EXPECT_EQ(first.find_first_not_of(alphabet), std::string::npos);
  // Two calls give different keys, so each call makes a new key rather than returning a fixed one.
  EXPECT_NE(first, second);
}

TEST(StartupThread, HasEightMebibyteStackAndItsName) {
  std::size_t stack_size = 0;
  // Linux thread names are at most 16 bytes with the terminator, so this buffer holds any name the
  // thread can have.
  char name[16] = {};
  std::exception_ptr failure;
  // run_on_startup_thread runs the lambda on a new thread and returns an error text, empty on
  // success. An exception thrown by the lambda comes back through failure, as the next test shows.
  const std::string error = run_on_startup_thread(
      [&] {
        pthread_attr_t attr;
        // pthread_getattr_np fills attr for a running thread, and attr must be destroyed after
        // use.
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        pthread_attr_getstacksize(&attr, &stack_size);
        pthread_attr_destroy(&attr);
        pthread_getname_np(pthread_self(), name, sizeof name);
      },
      failure);
  EXPECT_EQ(error, "");
  EXPECT_FALSE(failure);
  // 8388608 = 8 × 1024 × 1024 bytes.
  EXPECT_EQ(stack_size, 8388608u);
  EXPECT_STREQ(name, kStartupThreadName);
}

TEST(StartupThread, FatalErrorComesBackToTheCaller) {
  std::exception_ptr failure;
  // fatal throws FatalError on the startup thread. The returned text stays empty because the
  // thread itself ran, and the exception is carried back in failure for the caller to rethrow.
  EXPECT_EQ(run_on_startup_thread([] { fatal("broken"); }, failure), "");
  ASSERT_TRUE(failure);
  EXPECT_THROW(std::rethrow_exception(failure), FatalError);
}

TEST(WindowDefinition, MainWindowValues) {
  // The name passed in becomes the window title; the other six set fields are fixed.
  const WindowDefinition w = make_main_window_definition("VYK Rora Zorivad");
  // The seven fields the application sets.
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "VYK Rora Zorivad");
  EXPECT_EQ(w.width, 1200.0);
  EXPECT_EQ(w.height, 800.0);
  EXPECT_EQ(w.min_width, 800.0);
  EXPECT_EQ(w.min_height, 600.0);
  // Every other field holds the value that a definition gets when its key is absent.
  EXPECT_TRUE(w.create);                                        // 2
  // From here on, EXPECT_FALSE means the field is false or holds no value, depending on its type.
  EXPECT_FALSE(w.user_agent);                                   // 4
  EXPECT_TRUE(w.drag_drop_enabled);                             // 5
  EXPECT_FALSE(w.center);                                       // 6
  EXPECT_FALSE(w.x);                                            // 7
  EXPECT_FALSE(w.y);                                            // 8
  EXPECT_FALSE(w.max_width);                                    // 13
  EXPECT_FALSE(w.max_height);                                   // 14
  EXPECT_FALSE(w.prevent_overflow);                             // 15
  EXPECT_TRUE(w.resizable);                                     // 16
  EXPECT_TRUE(w.maximizable);                                   // 17
  EXPECT_TRUE(w.minimizable);                                   // 18
  EXPECT_TRUE(w.closable);                                      // 19
  EXPECT_FALSE(w.fullscreen);                                   // 21
  EXPECT_TRUE(w.focus);                                         // 22
  EXPECT_TRUE(w.focusable);                                     // 23
  EXPECT_FALSE(w.transparent);                                  // 24
  EXPECT_FALSE(w.maximized);                                    // 25
  EXPECT_TRUE(w.visible);                                       // 26
  EXPECT_TRUE(w.decorations);                                   // 27
  EXPECT_FALSE(w.always_on_bottom);                             // 28
  EXPECT_FALSE(w.always_on_top);                                // 29
  EXPECT_FALSE(w.visible_on_all_workspaces);                    // 30
  EXPECT_FALSE(w.content_protected);                            // 31
  EXPECT_FALSE(w.skip_taskbar);                                 // 32
  EXPECT_FALSE(w.window_classname);                             // 33
  EXPECT_FALSE(w.no_redirection_bitmap);                        // 34
  EXPECT_FALSE(w.theme);                                        // 35
  // The two enum fields default to their Visible and Default members.
  EXPECT_EQ(w.title_bar_style, TitleBarStyle::Visible);         // 36
  EXPECT_FALSE(w.traffic_light_position);                       // 37
  EXPECT_FALSE(w.hidden_title);                                 // 38
  EXPECT_FALSE(w.accept_first_mouse);                           // 39
  EXPECT_FALSE(w.tabbing_identifier);                           // 40
  EXPECT_FALSE(w.additional_browser_args);                      // 41
  EXPECT_TRUE(w.shadow);                                        // 42
  EXPECT_FALSE(w.window_effects);                               // 43
  EXPECT_FALSE(w.incognito);                                    // 44
  EXPECT_FALSE(w.parent);                                       // 45
  EXPECT_FALSE(w.proxy_url);                                    // 46
  EXPECT_FALSE(w.zoom_hotkeys_enabled);                         // 47
  EXPECT_FALSE(w.browser_extensions_enabled);                   // 48
  EXPECT_TRUE(w.browser_accelerator_keys);                      // 49
  EXPECT_FALSE(w.use_https_scheme);                             // 50
  EXPECT_FALSE(w.devtools);                                     // 51
  EXPECT_FALSE(w.background_color);                             // 52
  EXPECT_FALSE(w.background_throttling);                        // 53
  EXPECT_FALSE(w.javascript_disabled);                          // 54
  EXPECT_TRUE(w.allow_link_preview);                            // 55
  EXPECT_FALSE(w.disable_input_accessory_view);                 // 56
  EXPECT_FALSE(w.data_directory);                               // 57
  EXPECT_FALSE(w.data_store_identifier);                        // 58
  EXPECT_FALSE(w.profile_identifier);                           // 59
  EXPECT_EQ(w.scroll_bar_style, ScrollBarStyle::Default);       // 60
  EXPECT_FALSE(w.limit_navigations_to_app_bound_domains);       // 61
  EXPECT_FALSE(w.activity_name);                                // 62
  EXPECT_FALSE(w.created_by_activity_name);                     // 63
  EXPECT_FALSE(w.requested_by_scene_identifier);                // 64
  EXPECT_TRUE(w.general_autofill_enabled);                      // 65
  EXPECT_FALSE(w.on_new_window);                                // 66
}

TEST(AppManifest, IdentityPackageAndIcon) {
  // The manifest keeps the address of the embedded asset table; the pointer check below shows it
  // is the same object that embedded_asset_table returns.
  const AppManifest m = build_app_manifest(&embedded_asset_table());
  EXPECT_EQ(m.product_name, "VYK Rora Zorivad");
  EXPECT_EQ(m.version, "1.0.0");
  EXPECT_EQ(m.identifier, "com.empresa.vykchat");
  ASSERT_EQ(m.windows.size(), 1u);
  EXPECT_EQ(m.windows[0], make_main_window_definition("VYK Rora Zorivad"));
  // Development server address: http scheme, host localhost, path "/" and port 5173.
  EXPECT_EQ(m.dev_url, (Url{"http", "localhost", "/", 5173}));
  EXPECT_EQ(m.frontend_dist, "../dist");
  EXPECT_EQ(m.bundle_icons, (std::vector<std::string>{"../resources/icon.png", "../resources/icon.ico"}));
  EXPECT_FALSE(m.content_security_policy);
  EXPECT_TRUE(m.plugin_config.empty());
  EXPECT_EQ(m.package.name, "VYK Rora Zorivad");
  // Major, minor and patch of 1, 0 and 0, with pre-release and build empty, the same shape that
  // parse_semantic_version produces.
  EXPECT_EQ(m.package.version, (SemanticVersion{1, 0, 0, "", ""}));
  EXPECT_EQ(m.package.authors, "VYK");
  EXPECT_EQ(m.package.description, "Cliente Desktop Rora Zorivad Davrilon");
  EXPECT_EQ(m.assets, &embedded_asset_table());
  ASSERT_TRUE(m.authority);
  // 98 keys: the 97 commands that core:default expands to plus plugin:shell|open, as the
  // resolved-table tests count.
  EXPECT_EQ(m.authority->permissions().resolved.allowed.size(), 98u);
  // The icon embedded from resources/icon.png decodes into a square RGBA image.
  ASSERT_TRUE(m.default_window_icon);
  EXPECT_GT(m.default_window_icon->width, 0);
  EXPECT_EQ(m.default_window_icon->width, m.default_window_icon->height);
  // Four bytes per pixel, e.g. a 256-pixel square icon needs 256 × 256 × 4 = 262144 bytes.
  EXPECT_EQ(m.default_window_icon->rgba.size(),
            static_cast<std::size_t>(m.default_window_icon->width) * m.default_window_icon->height * 4);
}

TEST(AppManifest, BrokenIconLeavesNoIcon) {
  const std::uint8_t garbage[] = {1, 2, 3, 4, 5};
  std::string error;
  // Five bytes that do not decode as an image. decode_icon returns nothing and says why in error,
  // so the manifest can be built without an icon.
  EXPECT_FALSE(decode_icon(garbage, sizeof garbage, error));
  EXPECT_FALSE(error.empty());
}

TEST(AppManifest, SemanticVersionParsing) {
  EXPECT_EQ(parse_semantic_version("1.0.0"), (SemanticVersion{1, 0, 0, "", ""}));
  EXPECT_EQ(parse_semantic_version("2.10.3-rc.1+build.5"), (SemanticVersion{2, 10, 3, "rc.1", "build.5"}));
  // Refused: an empty string, too few or too many parts, a leading zero, a non-digit, an empty
  // pre-release after '-', an empty part and a 'v' prefix.
  for (const char* bad : {"", "1.0", "1.0.0.0", "01.0.0", "1.0.x", "1.0.0-", "1..0", "v1.0.0"})
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  // A URL without a scheme and host does not parse.
  EXPECT_FALSE(parse_url("not a url"));
}

TEST(Bridge, RequestParsing) {
  // The key is everything before the first newline; the rest is a JSON object with cmd and args.
  auto request = parse_bridge_request("k\n" R"({"cmd":"save_token","args":{"token":"t"}})");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->key, "k");
  EXPECT_EQ(request->command, "save_token");
  EXPECT_EQ(request->args, (nlohmann::json{{"token", "t"}}));
  EXPECT_FALSE(request->unreadable);
  // Missing arguments are an empty object.
  request = parse_bridge_request("k\n" R"({"cmd":"get_token"})");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->args, nlohmann::json::object());

  // Without a key line a message is no request at all.
  for (const char* bad : {"", "not json", R"({"cmd":"get_token","key":"k"})"})
    EXPECT_FALSE(parse_bridge_request(bad)) << bad;

  // After the key, a request that cannot be read keeps its key and says why it cannot run: the text
  // that the page's JSON.stringify writes for a lone surrogate, for one.
  const struct {
    const char* message;
    const char* reason;
  } unreadable[] = {
      {"k\n" R"({"cmd":"save_token","args":{"token":"a\udc00b"}})", "surrogate U+DC00..U+DFFF"},
      {"k\nnot json", "parse error"},
      {"k\n" R"({"cmd":"get_token","args":{"n":1e400}})", "number overflow"},
      {"k\n", "parse error"},
      {"k\n[]", "the command name is not a string"},
      {"k\n" R"({"cmd":1})", "the command name is not a string"},
      {"k\n" R"({"args":{}})", "the command name is not a string"},
  };
  // Each of these still yields a request that keeps key "k" and gives a reason starting "invalid
  // request: ". 1e400 is beyond the double range, and an empty body after the key is a parse
  // error.
  for (const auto& [message, reason] : unreadable) {
    request = parse_bridge_request(message);
    ASSERT_TRUE(request) << message;
    EXPECT_EQ(request->key, "k");
    ASSERT_TRUE(request->unreadable) << message;
    EXPECT_TRUE(request->unreadable->starts_with("invalid request: ")) << *request->unreadable;
    EXPECT_NE(request->unreadable->find(reason), std::string::npos) << *request->unreadable;
  }
}

TEST(Bridge, ReplyEnvelope) {
  // A success carries ok and value, keeping value even when it is null. A failure carries ok false
  // and its text under error, not under value.
  EXPECT_EQ(nlohmann::json::parse(bridge_reply(CommandAnswer::success(true))),
            (nlohmann::json{{"ok", true}, {"value", true}}));
  EXPECT_EQ(nlohmann::json::parse(bridge_reply(CommandAnswer::success(nullptr))),
            (nlohmann::json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(nlohmann::json::parse(bridge_reply(CommandAnswer::failure("Command x not found"))),
            (nlohmann::json{{"ok", false}, {"error", "Command x not found"}}));
}

TEST(Bridge, PageScriptCarriesTheKeyAsAStringLiteral) {
  // The key holds a quote and a backslash, which the script must escape for the literal to end in
  // the right place.
  const std::string script = bridge_page_script("ab\"c\\d");
  // The raw string is the JavaScript var key = "ab\"c\\d"; with each special character escaped by
  // a backslash.
  EXPECT_NE(script.find(R"(var key = "ab\"c\\d";)"), std::string::npos);
  EXPECT_NE(script.find("__vykBridge"), std::string::npos);
}

TEST(PageRecovery, ReloadsUntilTheProcessEndsThreeTimesWithinAMinute) {
  using platform::WebProcessEnd;
  constexpr auto crash = WebProcessEnd::crashed;
  constexpr auto memory = WebProcessEnd::exceeded_memory_limit;
  constexpr auto program = WebProcessEnd::ended_by_program;
  struct End {
    int at_seconds;
    WebProcessEnd end;
    RecoveryStep step;
  };
  struct Case {
    const char* name;
    std::vector<End> ends;
  };
  // Crashes and memory-limit ends reload until the third within a minute. In the "older" case the
  // end at 0 s no longer counts at 60 s, so 30 s and 60 s make two and the page reloads; at 119 s
  // the ends at 60, 95 and 119 s make three and it gives up. Three ends at the same instant also
  // give up.
  const std::vector<Case> cases = {
      {"three quick crashes", {{0, crash, RecoveryStep::reload}, {1, crash, RecoveryStep::reload}, {2, crash, RecoveryStep::give_up}}},
      {"a memory limit counts as a crash",
       {{0, memory, RecoveryStep::reload}, {5, crash, RecoveryStep::reload}, {9, memory, RecoveryStep::give_up}}},
      {"ends the program asked for are no failure and do not count",
       {{0, program, RecoveryStep::none}, {1, crash, RecoveryStep::reload}, {2, program, RecoveryStep::none},
        {3, crash, RecoveryStep::reload}, {4, program, RecoveryStep::none}}},
      {"ends older than a minute are forgotten",
       {{0, crash, RecoveryStep::reload}, {30, crash, RecoveryStep::reload}, {60, crash, RecoveryStep::reload},
        {95, crash, RecoveryStep::reload}, {119, crash, RecoveryStep::give_up}}},
      {"once given up, nothing more",
       {{0, crash, RecoveryStep::reload}, {0, crash, RecoveryStep::reload}, {0, crash, RecoveryStep::give_up},
        {600, crash, RecoveryStep::none}, {601, memory, RecoveryStep::none}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own PageRecovery whose clock reads now. Setting now before each on_end
    // makes every timing exact.
    PageRecovery::Clock::time_point now{};
    PageRecovery recovery([&now] { return now; });
    for (const End& end : c.ends) {
      now = PageRecovery::Clock::time_point{} + std::chrono::seconds(end.at_seconds);
      // The step returned depends on the end's kind and on the ends counted before it, so the ends
      // of a case are fed in order.
      EXPECT_EQ(recovery.on_end(end.end), end.step) << "at " << end.at_seconds << " s";
    }
  }
}

}  // namespace
}  // namespace vyk
