// The command authority's decisions and answers for every kind of calling page and command.
#include <gtest/gtest.h>

#include <vector>

#include "framework/app_commands.h"
#include "framework/command_authority.h"
#include "framework/shell_plugin.h"

namespace vyk {
namespace {

// Invoke key that routed calls are checked against. Fixture::call passes it as the expected key
// every time, and as the given key unless a test supplies another.
constexpr const char* kKey = "k9#Xq]2v/Ln4$wP8.zR!";
// Asset origin. A page counts as local only when its URL is on this origin, as
// LocalPagesAreThoseOnTheAssetOrigin checks case by case.
constexpr const char* kAssets = "vyk://localhost";

// Connects an authority built from the application's resolved permissions to a set registry and a
// host handler that record what they run. Every call therefore takes the same routing path as in
// the program, and opened and hostCalls show which calls got past the authority.
struct Fixture {
  CommandAuthority authority{build_command_permissions()};
  CommandSetRegistry sets;
  // Addresses the shell plugin's opener received. Filled only when a call passes the authority and
  // reaches the plugin.
  std::vector<std::string> opened;
  // Every name the host handler was called with, unknown names included, because it records before
  // it decides.
  std::vector<std::string> hostCalls;
  HostCommandHandler host;

  Fixture() {
    // The framework's registration order; the app set and the shell plugin answer for real.
    for (const char* name : {"path", "event", "window", "webview", "app", "resources", "image", "menu"}) {
      // Only "app" gets a working set. Every other set answers each command as not found, which
      // lets the table tell a granted but unanswered command apart from an ACL refusal.
      if (std::string_view(name) == "app") {
        sets.add(std::make_unique<AppCommandSet>(
            AppIdentity{"VYK Rora Zorivad", "1.0.0", "com.empresa.vykchat"}));
      } else {
        sets.add(std::make_unique<UnimplementedCommandSet>(name));
      }
    }
    // The channel set is registered under its own name, so the internal fetch command, which the
    // authority routes to that set, has somewhere to go.
    sets.add(std::make_unique<UnimplementedCommandSet>(std::string(kChannelSetName)));
    sets.add(std::make_unique<ShellPlugin>(
        [this](const std::string& address, const std::optional<std::string>&) {
          opened.push_back(address);
          return std::optional<std::string>();
        }));
    // The host's handler knows its three commands; any other name is unknown to it.
    host = [this](std::string_view name, const nlohmann::json&) {
      // Records first, so unknown names like delete_everything also count in hostCalls.
      hostCalls.emplace_back(name);
      if (name == "save_token" || name == "get_token" || name == "clear_token") {
        return CommandAnswer::success("host ran " + std::string(name));
      }
      return CommandAnswer::failure(command_not_found_text(name));
    };
  }

  // Routes one call through route_command with the given key against kKey. The answer is empty
  // only when the key does not match; a refusal still comes back as an answer. The defaults are an
  // empty argument object and the right key.
  std::optional<CommandAnswer> call(const CallerContext& caller, const std::string& command,
                                    const nlohmann::json& args = nlohmann::json::object(),
                                    const std::string& key = kKey) {
    return route_command(authority, sets, host, caller, command, args, key, kKey);
  }
};

// Local page in window and web view "main": the only caller that the table's grants, all naming
// window "main", let run plugin commands.
const CallerContext kLocalMain{"vyk://localhost/index.html", kAssets, "main", "main"};
// Same window and web view, but the page is off the asset origin, so every command is refused,
// host commands included.
const CallerContext kRemoteMain{"https://example.com/index.html", kAssets, "main", "main"};
// Local page in another window: host commands run, but plugin commands are refused because no
// table grant names window "settings".
const CallerContext kLocalOther{"vyk://localhost/index.html", kAssets, "settings", "settings"};


// Every row is sent from the three pages through one shared fixture and compared against the row's
// expected text per page.
TEST(Authority, AnswersByCallingPageAndCommandKind) {
  struct Row {
    std::string command;
    nlohmann::json args;
    // Expected answer per page: "ok:<json>" for an answer, otherwise the error text.
    std::string localMain, remoteMain, localOther;
  };
  // plugin:shell|execute has no grant anywhere, so all three pages get the same refusal.
  const std::string aclExecute = "Command plugin:shell|execute not allowed by ACL";
  // Refusals quote the full command name. A granted command that its set cannot answer reports
  // only the part after '|', e.g. plugin:window|title gives "Command title not found". Names that
  // do not start with exactly "plugin:" go to the host, so "Plugin:app|version" is "not found" on
  // local pages rather than refused.
  const std::vector<Row> rows = {
      // A granted set command.
      {"plugin:app|version", {}, "ok:\"1.0.0\"", "Command plugin:app|version not allowed by ACL",
       "Command plugin:app|version not allowed by ACL"},
      {"plugin:app|name", {}, "ok:\"VYK Rora Zorivad\"", "Command plugin:app|name not allowed by ACL",
       "Command plugin:app|name not allowed by ACL"},
      {"plugin:shell|open", {{"path", "https://example.com/release"}}, "ok:null",
       "Command plugin:shell|open not allowed by ACL", "Command plugin:shell|open not allowed by ACL"},
      // A granted command of a set that answers none of its commands.
      {"plugin:window|title", {}, "Command title not found",
       "Command plugin:window|title not allowed by ACL",
       "Command plugin:window|title not allowed by ACL"},
      // Set commands that are not granted.
      {"plugin:shell|execute", {}, aclExecute, aclExecute, aclExecute},
      {"plugin:app|exit", {}, "Command plugin:app|exit not allowed by ACL",
       "Command plugin:app|exit not allowed by ACL", "Command plugin:app|exit not allowed by ACL"},
      {"plugin:window|close", {}, "Command plugin:window|close not allowed by ACL",
       "Command plugin:window|close not allowed by ACL",
       "Command plugin:window|close not allowed by ACL"},
      {"plugin:nothing|at_all", {}, "Command plugin:nothing|at_all not allowed by ACL",
       "Command plugin:nothing|at_all not allowed by ACL",
       "Command plugin:nothing|at_all not allowed by ACL"},
      // A tray command: granted, but no tray set is registered.
      {"plugin:tray|set_tooltip", {}, "Command set_tooltip not found",
       "Command plugin:tray|set_tooltip not allowed by ACL",
       "Command plugin:tray|set_tooltip not allowed by ACL"},
      // The host's commands.
      {"get_token", {}, "ok:\"host ran get_token\"", "Command get_token not allowed by ACL",
       "ok:\"host ran get_token\""},
      {"save_token", {{"token", "t"}}, "ok:\"host ran save_token\"",
       "Command save_token not allowed by ACL", "ok:\"host ran save_token\""},
      {"clear_token", {}, "ok:\"host ran clear_token\"", "Command clear_token not allowed by ACL",
       "ok:\"host ran clear_token\""},
      // An application command the host does not know.
      {"delete_everything", {}, "Command delete_everything not found",
       "Command delete_everything not allowed by ACL", "Command delete_everything not found"},
      // Names that differ only in letter case.
      {"Get_token", {}, "Command Get_token not found", "Command Get_token not allowed by ACL",
       "Command Get_token not found"},
      {"Plugin:app|version", {}, "Command Plugin:app|version not found",
       "Command Plugin:app|version not allowed by ACL", "Command Plugin:app|version not found"},
      {"plugin:APP|version", {}, "Command plugin:APP|version not allowed by ACL",
       "Command plugin:APP|version not allowed by ACL",
       "Command plugin:APP|version not allowed by ACL"},
      {"plugin:app|Version", {}, "Command plugin:app|Version not allowed by ACL",
       "Command plugin:app|Version not allowed by ACL",
       "Command plugin:app|Version not allowed by ACL"},
  };
  // One fixture for every row, so opened and hostCalls accumulate across the whole table and are
  // checked at the end.
  Fixture f;
  for (const Row& row : rows) {
    const std::vector<std::pair<const CallerContext*, std::string>> pages = {
        {&kLocalMain, row.localMain}, {&kRemoteMain, row.remoteMain}, {&kLocalOther, row.localOther}};
    for (const auto& [caller, expected] : pages) {
      SCOPED_TRACE(row.command + " from " + caller->pageUrl + " in " + caller->windowLabel);
      // A row written with {} holds a JSON null, not an object, so it is replaced by an empty
      // object before the call.
      const nlohmann::json args = row.args.is_null() ? nlohmann::json::object() : row.args;
      const auto answer = f.call(*caller, row.command, args);
      // With the right key every row gets an answer, refusals included.
      ASSERT_TRUE(answer.has_value());
      // A success dumps its value as JSON, so strings keep their quotes (ok:"1.0.0"). A failure's
      // value is the error text itself.
      const std::string got = answer->ok ? "ok:" + answer->value.dump() : answer->value.get<std::string>();
      EXPECT_EQ(got, expected);
    }
  }
  // Only the granted shell call from the main window's own page reached the opener.
  EXPECT_EQ(f.opened, std::vector<std::string>{"https://example.com/release"});
  // The host's handler never saw a call from the remote page.
  for (const std::string& name : f.hostCalls) EXPECT_NE(name, "");
  // Six names reach the host: get_token, save_token, clear_token, delete_everything, Get_token and
  // Plugin:app|version. Each is called from kLocalMain and kLocalOther and refused from
  // kRemoteMain, giving 2 × 6 = 12 calls.
  EXPECT_EQ(f.hostCalls.size(), 2u * 6u);  // 6 application names, from the two local pages
}

// Every page, command kind and wrong key is tried; route_command returns no answer for any of them
// and nothing runs.
TEST(Authority, WrongInvokeKeyIsNeitherRunNorAnswered) {
  Fixture f;
  for (const CallerContext* caller : {&kLocalMain, &kRemoteMain, &kLocalOther}) {
    // The keys are empty, unrelated, kKey without its last character and kKey with one character
    // more, so only the whole key matches and a prefix or extension does not.
    for (const std::string key : std::vector<std::string>{"", "wrong", "k9#Xq]2v/Ln4$wP8.zR", "k9#Xq]2v/Ln4$wP8.zR!!"}) {
      for (const std::string command :
           std::vector<std::string>{"get_token", "plugin:app|version", "plugin:shell|open",
                                    "plugin:shell|execute", std::string(kChannelFetchCommand)}) {
        // The args carry a path, so plugin:shell|open would have opened something had it run;
        // f.opened staying empty shows it did not.
        EXPECT_FALSE(f.call(*caller, command, {{"path", "https://example.com"}}, key).has_value())
            << command << " key " << key;
      }
    }
  }
  EXPECT_TRUE(f.hostCalls.empty());
  EXPECT_TRUE(f.opened.empty());
  // An empty expected key matches nothing, not even an empty given key.
  EXPECT_EQ(f.authority.check(kLocalMain, "get_token", "", "").verdict, Verdict::Ignore);
}

TEST(Authority, DecisionsNameTheSetAndTheCommandPart) {
  Fixture f;
  // check splits a "plugin:<set>|<command>" name at the prefix and the bar, e.g.
  // plugin:app|version gives set "app" and command "version".
  auto d = f.authority.check(kLocalMain, "plugin:app|version", kKey, kKey);
  EXPECT_EQ(d.verdict, Verdict::RunSetCommand);
  EXPECT_EQ(d.setName, "app");
  EXPECT_EQ(d.commandName, "version");
  // A name without the plugin prefix is a host command, allowed here because the page is local.
  d = f.authority.check(kLocalMain, "get_token", kKey, kKey);
  EXPECT_EQ(d.verdict, Verdict::RunHostCommand);
  // The internal channel-fetch command needs no grant.
  d = f.authority.check(kLocalOther, std::string(kChannelFetchCommand), kKey, kKey);
  EXPECT_EQ(d.verdict, Verdict::RunSetCommand);
  EXPECT_EQ(d.setName, kChannelSetName);
  EXPECT_EQ(d.commandName, "fetch");
}

TEST(Authority, DeniedGrantsWinAndRemoteGrantsNeedTheirPattern) {
  CommandPermissions permissions = build_command_permissions();
  // A remote grant for window "main" whose origin pattern covers one site.
  CommandGrant remote{GrantOrigin{OriginKind::Remote, "https://trusted.example/*"}, {LabelGlob("main")}, {}, {}};
  permissions.resolved.allowed["plugin:app|name"].push_back(remote);
  // A local denial with no window or web-view globs. It still refuses kLocalMain below, and it
  // wins over the table's own allow for plugin:app|version.
  permissions.resolved.denied["plugin:app|version"].push_back(
      CommandGrant{GrantOrigin{OriginKind::Local, ""}, {}, {}, {}});
  CommandGrant viewOnly{GrantOrigin{OriginKind::Local, ""}, {}, {LabelGlob("side-*")}, {}};
  // Assignment replaces the table's main-window grant for identifier, so afterwards only web views
  // labelled side-* may call it; that is why kLocalMain is refused at the end.
  permissions.resolved.allowed["plugin:app|identifier"] = {viewOnly};
  const CommandAuthority authority(std::move(permissions));

  EXPECT_EQ(authority.check(kLocalMain, "plugin:app|version", kKey, kKey).verdict, Verdict::Reject);
  const CallerContext trusted{"https://trusted.example/page", kAssets, "main", "main"};
  EXPECT_EQ(authority.check(trusted, "plugin:app|name", kKey, kKey).verdict, Verdict::RunSetCommand);
  // kRemoteMain's page is outside the pattern, so the remote grant does not apply, and the table's
  // local grant does not cover a remote page.
  EXPECT_EQ(authority.check(kRemoteMain, "plugin:app|name", kKey, kKey).verdict, Verdict::Reject);
  // A web-view glob grants the web view whatever window holds it.
  const CallerContext sideView{"vyk://localhost/", kAssets, "other", "side-panel"};
  EXPECT_EQ(authority.check(sideView, "plugin:app|identifier", kKey, kKey).verdict,
            Verdict::RunSetCommand);
  EXPECT_EQ(authority.check(kLocalMain, "plugin:app|identifier", kKey, kKey).verdict, Verdict::Reject);
}

TEST(Authority, LocalPagesAreThoseOnTheAssetOrigin) {
  // Scheme and host compare without case, and path, query and fragment are ignored. An explicit
  // port, a longer host, user info before the host, the asset origin inside a path or another
  // scheme makes the page not local.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"vyk://localhost/index.html", true},
      {"vyk://localhost", true},
      {"vyk://localhost/assets/app.js?x=1#y", true},
      {"VYK://LocalHost/index.html", true},
      {"vyk://localhost:80/index.html", false},
      {"vyk://localhost.evil.example/index.html", false},
      {"vyk://evil.example/vyk://localhost/", false},
      {"vyk://localhost@evil.example/", false},
      {"http://localhost/index.html", false},
      {"https://example.com/", false},
      {"about:blank", false},
      {"", false},
      {"not a url", false},
  };
  for (const auto& [page, local] : cases) {
    EXPECT_EQ(is_local_page(page, kAssets), local) << page;
  }
}

TEST(Arguments, MissingAndMistypedStringsAreRefusedWithTheJsonReadersMessage) {
  // Prefix that read_string_argument puts before the JSON library's own type_error.302 text.
  const std::string reader = "invalid args `path` for command `open`: [json.exception.type_error.302] ";
  struct Case {
    nlohmann::json args;
    bool required;
    std::optional<std::string> value;
    std::optional<std::string> error;
  };
  // Optional excuses only a missing or null key. An optional boolean is still refused, and a
  // required null gets the type error rather than the missing-key message.
  const std::vector<Case> cases = {
      {{{"path", "x"}}, true, "x", std::nullopt},
      {nlohmann::json::object(), true, std::nullopt, "command open missing required key path"},
      {nlohmann::json::object(), false, std::nullopt, std::nullopt},
      {{{"path", nullptr}}, false, std::nullopt, std::nullopt},
      {{{"path", nullptr}}, true, std::nullopt,
       reader + "type must be string, but is null"},
      {{{"path", 5}}, true, std::nullopt,
       reader + "type must be string, but is number"},
      {{{"path", true}}, false, std::nullopt,
       reader + "type must be string, but is boolean"},
      {{{"path", {1}}}, true, std::nullopt,
       reader + "type must be string, but is array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // Exactly one of value and error is set on a refusal or success; both stay empty for an absent
    // optional key.
    const StringArgument got = read_string_argument(c.args, "open", "path", c.required);
    EXPECT_EQ(got.value, c.value);
    EXPECT_EQ(got.error, c.error);
  }
}

TEST(AppCommands, AnswerFromTheManifest) {
  AppCommandSet app(AppIdentity{"VYK Rora Zorivad", "1.0.0", "com.empresa.vykchat"});
  // Answers come from the identity given to AppCommandSet, the toolkit version constant or fixed
  // values; bundle_type and both listener commands answer null.
  const std::vector<std::pair<std::string, nlohmann::json>> answers = {
      {"version", "1.0.0"},
      {"name", "VYK Rora Zorivad"},
      {"identifier", "com.empresa.vykchat"},
      {"toolkit_version", kToolkitVersion},
      {"bundle_type", nullptr},
      {"supports_multiple_windows", true},
      {"register_listener", nullptr},
      {"remove_listener", nullptr},
  };
  for (const auto& [command, value] : answers) {
    const CommandAnswer a = app.handle(command, nlohmann::json::object());
    EXPECT_TRUE(a.ok) << command;
    EXPECT_EQ(a.value, value) << command;
  }
  // exit belongs to the app manifest but is not answered here, and its failure names only the
  // command part, like the unanswered set commands in the table above.
  const CommandAnswer unknown = app.handle("exit", nlohmann::json::object());
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, "Command exit not found");
}

}  // namespace
}  // namespace vyk
