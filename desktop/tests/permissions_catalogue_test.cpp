// The permission catalogue (counts, orders, lookups) and the resolved table of the main window.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "manifest/command_permissions.h"
#include "tools/resolve_capability/catalogue_source.h"

namespace vyk {
namespace {

// Built once on first use and shared by every test in this file; the tests only read it.
const ManifestTable& catalogue() {
  static const ManifestTable table = build_permission_manifests();
  return table;
}

// Keys in the map's own order, which the order tests compare against.
std::vector<std::string> permission_keys(const PermissionManifest& m) {
  std::vector<std::string> keys;
  for (const auto& [key, permission] : m.permissions) keys.push_back(key);
  return keys;
}

TEST(Catalogue, CountsPerManifestInMapOrder) {
  struct Row {
    std::string name;
    size_t commands;
    size_t members;
  };
  // For each manifest in map order: its number of commands and of default-set members. core has no
  // commands of its own; its nine members are the other manifests' default sets.
  const std::vector<Row> expected = {
      {"core", 0, 9},          {"core:app", 18, 8},      {"core:event", 4, 4},
      {"core:image", 5, 5},    {"core:menu", 22, 22},    {"core:path", 9, 9},
      {"core:resources", 1, 1}, {"core:tray", 16, 16},   {"core:webview", 18, 4},
      {"core:window", 79, 28}, {"shell", 5, 1},
  };
  ASSERT_EQ(catalogue().size(), expected.size());
  size_t commands = 0, permissions = 0, i = 0;
  for (const auto& [name, manifest] : catalogue()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name, expected[i].name);
    // One allow and one deny permission per command.
    EXPECT_EQ(manifest.permissions.size(), 2 * expected[i].commands);
    ASSERT_TRUE(manifest.defaultSet.has_value());
    EXPECT_EQ(manifest.defaultSet->members.size(), expected[i].members);
    // Each allow permission names one command, so the distinct allowed commands are exactly the
    // manifest's commands.
    std::set<std::string> distinct;
    for (const auto& [key, p] : manifest.permissions) {
      for (const auto& c : p.commands.allow) distinct.insert(c);
    }
    commands += distinct.size();
    permissions += manifest.permissions.size();
    ++i;
  }
  // 0+18+4+5+22+9+1+16+18+79+5 = 177 commands, and twice that many permissions.
  EXPECT_EQ(commands, 177u);
  EXPECT_EQ(permissions, 354u);
}

TEST(Catalogue, EveryPermissionHasTheShapeOfItsIdentifier) {
  for (const auto& [name, manifest] : catalogue()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(manifest.defaultSet->identifier, "default");
    EXPECT_EQ(manifest.defaultSet->description, "");
    EXPECT_FALSE(manifest.globalScopeSchema.has_value());
    EXPECT_TRUE(manifest.permissionSets.empty());
    // The default set lives only in defaultSet and is never a permission key.
    EXPECT_FALSE(manifest.permissions.contains("default"));
    for (const auto& [key, p] : manifest.permissions) {
      SCOPED_TRACE(key);
      EXPECT_EQ(key, p.identifier);
      // Keys carry no manifest name; it is added only in references like core:event:allow-emit-to.
      EXPECT_EQ(key.find(':'), std::string::npos);
      // Permissions here have no description, scopes, platforms or version; only the command lists
      // are filled.
      EXPECT_FALSE(p.description || p.scopeAllow || p.scopeDeny || p.platforms || p.version);
      // Any key that does not start with allow- is read as a deny permission.
      const bool allow = key.starts_with("allow-");
      const auto& granted = allow ? p.commands.allow : p.commands.deny;
      const auto& other = allow ? p.commands.deny : p.commands.allow;
      ASSERT_EQ(granted.size(), 1u);
      EXPECT_TRUE(other.empty());
      // permission_identifier rebuilds the key from kind and command, turning underscores into
      // hyphens, e.g. allow and emit_to give allow-emit-to.
      EXPECT_EQ(permission_identifier(allow ? "allow" : "deny", granted[0]), key);
    }
    // No deny permission is a member of any set.
    for (const auto& member : manifest.defaultSet->members) {
      // Searched anywhere in the member name, so a deny- inside a longer member would also fail.
      EXPECT_EQ(member.find("deny-"), std::string::npos) << member;
    }
  }
}

// Where a run of names must sit in a sequence: as the whole of it, at its start or its end,
// anywhere in it, or starting at a 1-based position.
enum class Where { Whole, Starts, Ends, Contains, At };
// Which sequence a case checks: the default set's members in set order, or the manifest's
// permission keys in map order.
enum class Seq { Members, Permissions };

TEST(Catalogue, OrdersOfMapsAndDefaultSets) {
  struct Case {
    std::string manifest;
    Seq seq;
    Where where;
    std::vector<std::string> run;
    size_t position = 0;  // 1-based, for Where::At
  };
  // Several cases check neighbours that byte order forces: remove-data-store before
  // remove-listener before remove-profile, a name right before its longer extension (set-size,
  // set-size-constraints), and core:app's last allow key right before its first deny key.
  const std::vector<Case> cases = {
      {"core", Seq::Members, Where::Whole,
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
        "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
        "core:tray:default"}},
      {"core", Seq::Permissions, Where::Whole, {}},
      {"core:app", Seq::Members, Where::Whole,
       {"allow-version", "allow-name", "allow-toolkit-version", "allow-identifier",
        "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
        "allow-supports-multiple-windows"}},
      {"core:app", Seq::Permissions, Where::Contains,
       {"allow-remove-data-store", "allow-remove-listener", "allow-remove-profile"}},
      {"core:app", Seq::Permissions, Where::Contains,
       {"allow-supports-multiple-windows", "allow-toolkit-version", "allow-version", "deny-app-hide"}},
      {"core:event", Seq::Members, Where::Whole,
       {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:event", Seq::Permissions, Where::Whole,
       {"allow-emit", "allow-emit-to", "allow-listen", "allow-unlisten", "deny-emit", "deny-emit-to",
        "deny-listen", "deny-unlisten"}},
      {"core:image", Seq::Permissions, Where::Whole,
       {"allow-from-bytes", "allow-from-path", "allow-new", "allow-rgba", "allow-size",
        "deny-from-bytes", "deny-from-path", "deny-new", "deny-rgba", "deny-size"}},
      {"core:image", Seq::Members, Where::Whole,
       {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:resources", Seq::Permissions, Where::Whole, {"allow-close", "deny-close"}},
      {"core:resources", Seq::Members, Where::Whole, {"allow-close"}},
      {"core:path", Seq::Members, Where::Starts, {"allow-resolve-directory"}},
      {"core:path", Seq::Members, Where::Ends, {"allow-is-absolute"}},
      {"core:tray", Seq::Members, Where::Starts, {"allow-new"}},
      {"core:tray", Seq::Members, Where::Ends, {"allow-set-icon-with-as-template"}},
      {"core:menu", Seq::Members, Where::At,
       {"allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp"}, 18},
      {"core:webview", Seq::Permissions, Where::Starts, {"allow-clear-all-browsing-data"}},
      {"core:webview", Seq::Permissions, Where::Ends, {"deny-webview-size"}},
      {"core:webview", Seq::Permissions, Where::Contains,
       {"allow-webview-close", "allow-webview-hide", "allow-webview-position"}},
      {"core:webview", Seq::Members, Where::Whole,
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
        "allow-internal-toggle-devtools"}},
      {"core:window", Seq::Permissions, Where::Contains,
       {"allow-set-fullscreen", "allow-set-fullscreen-on-monitor"}},
      {"core:window", Seq::Permissions, Where::Contains,
       {"allow-set-size", "allow-set-size-constraints"}},
      {"core:window", Seq::Members, Where::Starts, {"allow-get-all-windows", "allow-scale-factor"}},
      {"core:window", Seq::Members, Where::Ends, {"allow-internal-toggle-maximize"}},
      {"core:window", Seq::Members, Where::At, {"allow-title"}, 18},
      {"core:window", Seq::Members, Where::At, {"allow-theme"}, 24},
      {"shell", Seq::Members, Where::Whole, {"allow-open"}},
      {"shell", Seq::Permissions, Where::Whole,
       {"allow-execute", "allow-kill", "allow-open", "allow-spawn", "allow-stdin-write",
        "deny-execute", "deny-kill", "deny-open", "deny-spawn", "deny-stdin-write"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest + (c.seq == Seq::Members ? " members " : " permissions ") +
                 (c.run.empty() ? std::string("(empty)") : c.run.front()));
    const PermissionManifest& m = catalogue().at(c.manifest);
    const std::vector<std::string> seq =
        c.seq == Seq::Members ? m.defaultSet->members : permission_keys(m);
    // The first place the run occurs, or seq.end() when it is absent, which fails Starts, Contains
    // and each At case here.
    const auto found = std::search(seq.begin(), seq.end(), c.run.begin(), c.run.end());
    switch (c.where) {
      case Where::Whole: EXPECT_EQ(seq, c.run); break;
      case Where::Starts: EXPECT_TRUE(found == seq.begin()); break;
      // Compared on the tail directly, because a search only finds the first occurrence.
      case Where::Ends: EXPECT_TRUE(seq.size() >= c.run.size() &&
                                    std::equal(c.run.begin(), c.run.end(), seq.end() - c.run.size()));
        break;
      case Where::Contains: EXPECT_TRUE(found != seq.end()); break;
      // The position is 1-based, so 18 means 17 names come before the run; allow-title is
      // eighteenth in core:window's members.
      case Where::At: EXPECT_EQ(found - seq.begin(), static_cast<long>(c.position) - 1); break;
    }
  }
  // The map order is unsigned byte order with a prefix first; "core" comes first and "shell" last.
  EXPECT_LT(std::string("core"), std::string("core:app"));
  EXPECT_LT(std::string("allow-emit"), std::string("allow-emit-to"));
  // std::string compares through char_traits<char>, which orders bytes as unsigned char, so 0x7f
  // sorts before 0x80 even where char is signed.
  EXPECT_LT(std::string("a\x7f"), std::string("a\x80"));
  EXPECT_EQ(catalogue().begin()->first, "core");
  EXPECT_EQ(catalogue().rbegin()->first, "shell");
}

// Each manifest as its table lists it: its commands, and the members of its default set in order.
struct ManifestContent {
  std::string name;
  // Commands in underscore spelling, as the manifest's command lists hold them.
  std::vector<std::string> commands;
  // Default-set members as permission identifiers, in set order.
  std::vector<std::string> members;
};

// Command names use underscores and permission identifiers use hyphens: set_icon becomes set-icon.
std::string with_hyphens(std::string command) {
  std::replace(command.begin(), command.end(), '_', '-');
  return command;
}

// The default set that allows every command, in the order listed.
std::vector<std::string> allow_each(const std::vector<std::string>& commands) {
  std::vector<std::string> members;
  // Keeps the order of commands, so the default set lists members in the same order as the
  // commands.
  for (const auto& command : commands) members.push_back("allow-" + with_hyphens(command));
  return members;
}

// For image, menu, path and tray the default set allows every command, in this listed order.
const std::vector<std::string> kImageCommands = {"new", "from_bytes", "from_path", "rgba", "size"};
const std::vector<std::string> kMenuCommands = {
    "new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
    "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled",
    "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp",
    "is_checked", "set_checked", "set_icon"};
const std::vector<std::string> kPathCommands = {"resolve_directory", "resolve_external_bin", "resolve",
                                                "normalize", "join", "dirname", "extname", "basename",
                                                "is_absolute"};
const std::vector<std::string> kTrayCommands = {
    "new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
    "set_temp_dir_path", "set_icon_templated", "set_native_icon", "set_show_menu_on_left_click",
    "set_show_menu_on_right_click", "show_menu", "set_icon_as_template", "set_icon_with_as_template"};

// For core:app, core:webview, core:window and shell the default set allows only some commands,
// listed explicitly: 8 of 18, 4 of 18, 28 of 79 and 1 of 5.
const std::vector<ManifestContent> kManifestContents = {
    {"core",
     {},
     {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
      "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
      "core:tray:default"}},
    {"core:app",
     {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers",
      "fetch_profile_identifiers", "identifier", "name", "register_listener", "remove_data_store",
      "remove_listener", "remove_profile", "set_app_theme", "set_dock_visibility",
      "supports_multiple_windows", "toolkit_version", "version"},
     {"allow-version", "allow-name", "allow-toolkit-version", "allow-identifier", "allow-bundle-type",
      "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
    {"core:event",
     {"emit", "emit_to", "listen", "unlisten"},
     {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
    {"core:image", kImageCommands, allow_each(kImageCommands)},
    {"core:menu", kMenuCommands, allow_each(kMenuCommands)},
    {"core:path", kPathCommands, allow_each(kPathCommands)},
    {"core:resources", {"close"}, {"allow-close"}},
    {"core:tray", kTrayCommands, allow_each(kTrayCommands)},
    {"core:webview",
     {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
      "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
      "set_webview_background_color", "set_webview_focus", "set_webview_position", "set_webview_size",
      "set_webview_zoom", "webview_close", "webview_hide", "webview_position", "webview_show",
      "webview_size"},
     {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
      "allow-internal-toggle-devtools"}},
    {"core:window",
     {"activity_name", "available_monitors", "center", "close", "create", "current_monitor",
      "cursor_position", "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
      "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
      "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
      "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point", "outer_position",
      "outer_size", "primary_monitor", "request_user_attention", "scale_factor", "scene_identifier",
      "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count",
      "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon",
      "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects", "set_enabled",
      "set_focus", "set_focusable", "set_fullscreen", "set_fullscreen_on_monitor", "set_icon",
      "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
      "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
      "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme",
      "set_title", "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
      "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
     {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
      "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized",
      "allow-is-maximized", "allow-is-focused", "allow-is-decorated", "allow-is-resizable",
      "allow-is-maximizable", "allow-is-minimizable", "allow-is-closable", "allow-is-visible",
      "allow-is-enabled", "allow-title", "allow-current-monitor", "allow-primary-monitor",
      "allow-monitor-from-point", "allow-available-monitors", "allow-cursor-position", "allow-theme",
      "allow-is-always-on-top", "allow-activity-name", "allow-scene-identifier",
      "allow-internal-toggle-maximize"}},
    {"shell", {"execute", "kill", "open", "spawn", "stdin_write"}, {"allow-open"}},
};

// gtest prints a parameter through this overload, so a failure names the manifest instead of
// dumping its bytes.
void PrintTo(const ManifestContent& content, std::ostream* out) { *out << content.name; }

class ManifestContentTest : public ::testing::TestWithParam<ManifestContent> {};

// The manifest holds exactly the listed commands, each with its allow and its deny permission (all
// allow permissions first, each run in byte order), and its default set's members in the listed order.
TEST_P(ManifestContentTest, CommandsAndDefaultSetAsListed) {
  const ManifestContent& expected = GetParam();
  ASSERT_TRUE(catalogue().contains(expected.name));
  const PermissionManifest& manifest = catalogue().at(expected.name);

  // Each pair holds an identifier and its command.
  std::vector<std::pair<std::string, std::string>> allow, deny;  // identifier, command
  for (const auto& command : expected.commands) {
    allow.emplace_back("allow-" + with_hyphens(command), command);
    deny.emplace_back("deny-" + with_hyphens(command), command);
  }
  // Pairs sort by identifier first, which is the map's key order, and each command stays with its
  // identifier.
  std::sort(allow.begin(), allow.end());
  std::sort(deny.begin(), deny.end());
  std::vector<std::string> keys, commands;
  for (const auto& [key, permission] : manifest.permissions) {
    keys.push_back(key);
    const bool allows = key.starts_with("allow-");
    // Takes the command from the list that matches the key's kind, the same rule the shape test
    // checks.
    for (const auto& command : allows ? permission.commands.allow : permission.commands.deny)
      commands.push_back(command);
  }
  std::vector<std::string> expected_keys, expected_commands;
  // All allow keys come first and then all deny keys, since "allow-" sorts before "deny-".
  for (const auto& runs : {allow, deny}) {
    for (const auto& [key, command] : runs) {
      expected_keys.push_back(key);
      expected_commands.push_back(command);
    }
  }
  EXPECT_EQ(keys, expected_keys);
  // Commands follow the key order, so a permission naming the wrong command fails here even when
  // its key is right.
  EXPECT_EQ(commands, expected_commands);
  ASSERT_TRUE(manifest.defaultSet.has_value());
  EXPECT_EQ(manifest.defaultSet->members, expected.members);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, ManifestContentTest, ::testing::ValuesIn(kManifestContents),
                         [](const ::testing::TestParamInfo<ManifestContent>& info) {
                           std::string name = info.param.name;
                           // gtest test names allow only letters, digits and underscores, so
                           // core:app becomes core_app.
                           std::replace(name.begin(), name.end(), ':', '_');
                           return name;
                         });

TEST(Catalogue, LookupsByExactIdentifier) {
  struct Case {
    std::string reference;
    std::vector<std::string> allow;
    std::vector<std::string> deny = {};
  };
  // A reference is manifest name, colon, permission identifier. The manifest's set name turns into
  // the plugin:<set>| key prefix, and a default set expands in member order, so core:app:default
  // starts with plugin:app|version because allow-version is its first member.
  const std::vector<Case> cases = {
      {"core:app:default",
       {"plugin:app|version", "plugin:app|name", "plugin:app|toolkit_version", "plugin:app|identifier",
        "plugin:app|bundle_type", "plugin:app|register_listener", "plugin:app|remove_listener",
        "plugin:app|supports_multiple_windows"}},
      {"core:event:default",
       {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to"}},
      {"core:event:allow-emit-to", {"plugin:event|emit_to"}},
      {"core:path:allow-resolve", {"plugin:path|resolve"}},
      {"core:menu:allow-remove", {"plugin:menu|remove"}},
      {"core:tray:allow-set-icon", {"plugin:tray|set_icon"}},
      {"core:image:allow-new", {"plugin:image|new"}},
      {"core:menu:allow-new", {"plugin:menu|new"}},
      {"core:tray:allow-new", {"plugin:tray|new"}},
      {"core:resources:allow-close", {"plugin:resources|close"}},
      {"core:window:allow-close", {"plugin:window|close"}},
      {"core:window:allow-set-title", {"plugin:window|set_title"}},
      {"core:tray:allow-set-title", {"plugin:tray|set_title"}},
      {"core:menu:allow-is-enabled", {"plugin:menu|is_enabled"}},
      {"core:resources:default", {"plugin:resources|close"}},
      {"core:menu:deny-popup", {}, {"plugin:menu|popup"}},
      {"shell:allow-stdin-write", {"plugin:shell|stdin_write"}},
      {"shell:allow-open", {"plugin:shell|open"}},
      {"shell:default", {"plugin:shell|open"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    // resolve_reference throws CatalogueError instead of returning an empty result when the
    // reference names nothing.
    const auto resolved = resolve_reference(catalogue(), c.reference);
    EXPECT_EQ(resolved.allow, c.allow);
    EXPECT_EQ(resolved.deny, c.deny);
  }

  // core:default expands all nine default sets: 9+4+28+4+8+5+1+22+16 = 97.
  const std::vector<std::pair<std::string, size_t>> sizes = {
      {"core:window:default", 28}, {"core:webview:default", 4}, {"core:menu:default", 22},
      {"core:tray:default", 16},   {"core:path:default", 9},    {"core:image:default", 5},
      {"core:default", 97},
  };
  for (const auto& [reference, size] : sizes) {
    EXPECT_EQ(resolve_reference(catalogue(), reference).allow.size(), size) << reference;
  }

  // Lookups are exact: a prefix, a hyphenated command name, a missing set name or manifest fail.
  for (const char* unknown : {"core:path:allow-resolve-dir", "core:event:allow-emit_to",
                              "shell:allow-stdin_write", "core:app:allow-emit", "app:default",
                              "core:APP:default", "core:app:Default", "core:allow-version"}) {
    EXPECT_THROW(resolve_reference(catalogue(), unknown), CatalogueError) << unknown;
  }
}

TEST(Catalogue, FiveDefaultSetsOfImageMenuPathResourcesTrayYield53DistinctCommands) {
  std::vector<std::string> all;
  for (const char* set : {"core:image:default", "core:menu:default", "core:path:default",
                          "core:resources:default", "core:tray:default"}) {
    const auto r = resolve_reference(catalogue(), set);
    all.insert(all.end(), r.allow.begin(), r.allow.end());
  }
  // 5+22+9+1+16 = 53.
  EXPECT_EQ(all.size(), 53u);
  // No duplicates, even though menu and tray both have new, set_icon and set_title, because each
  // key carries its set name.
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 53u);
  const auto& allowed = build_resolved_command_table().allowed;
  // Every one of these keys is granted in the program's resolved table as well.
  for (const auto& key : all) EXPECT_TRUE(allowed.contains(key)) << key;
}

// The 98 commands that the main window's page may call.
const std::vector<std::string>& expected_keys() {
  static const std::vector<std::string> keys = [] {
    // Sets and commands are listed in byte order, so the flattened list matches the map's order:
    // 8+4+5+22+9+1+1+16+4+28 = 98 keys.
    const std::vector<std::pair<std::string, std::vector<std::string>>> bySet = {
        {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                 "supports_multiple_windows", "toolkit_version", "version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items",
                  "new", "popup", "prepend", "remove", "remove_at", "set_accelerator",
                  "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
                  "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                  "set_text", "text"}},
        {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                  "resolve_directory", "resolve_external_bin"}},
        {"resources", {"close"}},
        {"shell", {"open"}},
        {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                  "set_icon_templated", "set_icon_with_as_template", "set_menu", "set_native_icon",
                  "set_show_menu_on_left_click", "set_show_menu_on_right_click",
                  "set_temp_dir_path", "set_title", "set_tooltip", "set_visible", "show_menu"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                     "webview_size"}},
        {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position",
                    "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
                    "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                    "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
                    "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                    "outer_position", "outer_size", "primary_monitor", "scale_factor",
                    "scene_identifier", "theme", "title"}},
    };
    std::vector<std::string> all;
    for (const auto& [set, commands] : bySet) {
      for (const auto& c : commands) all.push_back("plugin:" + set + "|" + c);
    }
    return all;
  }();
  return keys;
}

TEST(ResolvedTable, HoldsExactlyThe98KeysEachWithOneLocalMainGrant) {
  const ResolvedCommandTable table = build_resolved_command_table();
  std::vector<std::string> keys;
  for (const auto& [key, grants] : table.allowed) {
    keys.push_back(key);
    ASSERT_EQ(grants.size(), 1u) << key;
    // Each key has exactly one grant: local origin, window glob "main", no web-view globs and no
    // scope.
    const CommandGrant& g = grants[0];
    EXPECT_EQ(g.origin.kind, OriginKind::Local) << key;
    ASSERT_EQ(g.windowGlobs.size(), 1u);
    EXPECT_EQ(g.windowGlobs[0].pattern(), "main");
    EXPECT_TRUE(g.webviewGlobs.empty());
    EXPECT_FALSE(g.scopeKey.has_value());
  }
  ASSERT_EQ(expected_keys().size(), 98u);
  EXPECT_EQ(keys, expected_keys());  // also checks the byte order of the map
  EXPECT_TRUE(table.denied.empty());
  EXPECT_TRUE(table.commandScopes.empty());
  EXPECT_TRUE(table.globalScopes.empty());
  // The table lists no application commands, which is why host commands are not gated by a window
  // grant.
  EXPECT_FALSE(table.appCommandsListed);

  // The ten app commands outside the default set, and the other shell commands, have no key.
  for (const char* c : {"app_hide", "app_show", "default_window_icon", "exit",
                        "fetch_data_store_identifiers", "fetch_profile_identifiers",
                        "remove_data_store", "remove_profile", "set_app_theme", "set_dock_visibility"}) {
    // 18 app commands minus the 8 default-set members leaves these ten without a key.
    EXPECT_FALSE(table.allowed.contains(std::string("plugin:app|") + c)) << c;
  }
  // Of shell's five commands only open is granted.
  for (const char* c : {"execute", "kill", "spawn", "stdin_write"}) {
    EXPECT_FALSE(table.allowed.contains(std::string("plugin:shell|") + c)) << c;
  }

  // The glob "main" matches the label "main" alone.
  const LabelGlob& main = table.allowed.begin()->second[0].windowGlobs[0];
  EXPECT_TRUE(main.matches("main"));
  // Matching is exact and case-sensitive: a different case, a longer label, padding, a shorter
  // label or an empty label does not match.
  for (const char* other : {"Main", "MAIN", "main2", "", " main", "mai"}) {
    EXPECT_FALSE(main.matches(other)) << other;
  }
}

// Reads the whole file at path into one string.
std::string read_file(const char* path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ResolvedTable, ResolvingTheCapabilityFileAgainGivesTheBuiltTable) {
  // The two macros give the paths of the catalogue source and of the main capability. Parsing them
  // at test time must reproduce the tables built into the program, or the two have drifted apart.
  const auto sources = tools::parse_catalogue(read_file(VYK_PERMISSION_CATALOGUE));
  const ManifestTable manifests = tools::build_manifests(sources);
  EXPECT_EQ(manifests, catalogue());
  const Capability capability = tools::parse_capability(read_file(VYK_MAIN_CAPABILITY));
  // The main capability asks for two references, which resolve to the 97 + 1 = 98 keys of the
  // built table.
  EXPECT_EQ(capability.permissions, (std::vector<std::string>{"core:default", "shell:allow-open"}));
  EXPECT_EQ(resolve_capability(manifests, capability), build_resolved_command_table());
}

TEST(ResolvedTable, DenialsAndRepeatedGrantsResolveAsWell) {
  Capability capability;
  capability.identifier = "test";
  capability.windows = {"main"};
  // allow-emit repeats a command that core:event:default already allows, and deny-popup adds a
  // denial.
  capability.permissions = {"core:event:default", "core:event:allow-emit", "core:menu:deny-popup"};
  const ResolvedCommandTable table = resolve_capability(catalogue(), capability);
  // The four event commands; the repeated emit adds no key.
  EXPECT_EQ(table.allowed.size(), 4u);
  EXPECT_EQ(table.allowed.at("plugin:event|emit").size(), 1u);  // the same grant is not repeated
  ASSERT_EQ(table.denied.size(), 1u);
  // A denial goes only to denied and adds no allowed key.
  EXPECT_TRUE(table.denied.contains("plugin:menu|popup"));

  // A reference without a manifest name resolves to nothing and is refused.
  capability.permissions = {"allow-open"};
  EXPECT_THROW(resolve_capability(catalogue(), capability), CatalogueError);
}

TEST(CatalogueSource, MalformedInputIsRefusedWithItsLine) {
  const std::vector<std::string> bad = {
      "commands open\n",                                  // before any manifest
      "manifest shell\ncommands Open\n",                  // not lower case
      "manifest shell\ncommands open-it\n",               // hyphen in a command name
      "manifest shell\ncommands open\ndefault allow-close\n",  // member names nothing
      "manifest shell\ncommands open open\n",             // command twice
      "manifest shell\nmanifest shell\n",                 // manifest twice
      "manifest shell\npermissions open\n",               // unknown keyword
  };
  for (const std::string& text : bad) {
    // Each text fails at parsing or at building; either way the error is a CatalogueError.
    EXPECT_THROW(tools::build_manifests(tools::parse_catalogue(text)), CatalogueError) << text;
  }
  // The identifier must be a string, and the capability text must be JSON.
  EXPECT_THROW(tools::parse_capability("{\"identifier\": 1}"), CatalogueError);
  EXPECT_THROW(tools::parse_capability("not json"), CatalogueError);
}

}  // namespace
}  // namespace vyk
