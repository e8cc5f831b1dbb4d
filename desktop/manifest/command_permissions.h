// Permission catalogue of the framework's command sets and of the shell-open plugin, and the table of
// commands that the main window's page may call. Both are built once from literal data (generated at
// build time from desktop/manifest/permissions/ and desktop/manifest/capabilities/) and never change.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vyk {

// Allowed and denied items of one kind (commands, scope values).
template <typename T>
struct AllowDeny {
  T allow;
  T deny;
  bool operator==(const AllowDeny&) const = default;
};

// A named group of permission references. `members` keep the order in which they were given.
struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;
  bool operator==(const PermissionSet&) const = default;
};

// One grantable permission: the commands it allows or denies.
struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  AllowDeny<std::vector<std::string>> commands;
  std::optional<std::vector<nlohmann::json>> scopeAllow;
  std::optional<std::vector<nlohmann::json>> scopeDeny;
  std::optional<std::vector<std::uint8_t>> platforms;
  std::optional<std::uint64_t> version;
  bool operator==(const Permission&) const = default;
};

// Maps keyed by text order their keys byte by byte as unsigned values, a prefix first
// (std::char_traits<char> compares as unsigned char).
template <typename T>
using SortedTextMap = std::map<std::string, T, std::less<>>;

// The catalogue of one command set.
struct PermissionManifest {
  std::optional<PermissionSet> defaultSet;
  std::optional<nlohmann::json> globalScopeSchema;
  SortedTextMap<Permission> permissions;
  SortedTextMap<PermissionSet> permissionSets;
  bool operator==(const PermissionManifest&) const = default;
};

using ManifestTable = SortedTextMap<PermissionManifest>;

// A label pattern as window and web-view globs use it ("*", "?" and "[...]" wildcards; case-sensitive).
class LabelGlob {
 public:
  explicit LabelGlob(std::string pattern);
  bool matches(std::string_view label) const;
  const std::string& pattern() const { return pattern_; }
  bool operator==(const LabelGlob&) const = default;

 private:
  std::string pattern_;
};

enum class OriginKind { Local, Remote };

// Which pages a grant covers: local pages (served from the embedded assets), or remote pages whose
// address matches a pattern.
struct GrantOrigin {
  OriginKind kind = OriginKind::Local;
  std::string remotePattern;  // only for Remote: a glob over the page address
  bool operator==(const GrantOrigin&) const = default;
};

// One grant of one command.
struct CommandGrant {
  GrantOrigin origin;
  std::vector<LabelGlob> windowGlobs;
  std::vector<LabelGlob> webviewGlobs;
  std::optional<std::uint64_t> scopeKey;
  bool operator==(const CommandGrant&) const = default;
};

using ScopeValues = AllowDeny<std::vector<nlohmann::json>>;

// The flat table that the command authority decides on.
struct ResolvedCommandTable {
  SortedTextMap<std::vector<CommandGrant>> allowed;
  SortedTextMap<std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, ScopeValues> commandScopes;
  SortedTextMap<ScopeValues> globalScopes;
  bool appCommandsListed = false;
  bool operator==(const ResolvedCommandTable&) const = default;
};

// What the framework's command authority receives.
struct CommandPermissions {
  ManifestTable manifests;
  ResolvedCommandTable resolved;
};

// A capability: which windows / web views / pages get which permissions. Build-time input only.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  GrantOrigin origin;
  std::vector<std::string> permissions;  // references such as "core:default" or "shell:allow-open"
};

class CatalogueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "allow-" / "deny-" followed by the command name with every "_" written as "-".
std::string permission_identifier(std::string_view prefix, std::string_view command);

// A manifest whose permissions are one allow and one deny permission per command, and whose default
// set holds `members` in the given order.
PermissionManifest make_manifest(const std::vector<std::string>& commands,
                                 const std::vector<std::string>& defaultMembers);

// The page-side key of a command of a manifest: "plugin:" + set name ("core:" dropped) + "|" + command.
std::string command_key(std::string_view manifestName, std::string_view command);

// The commands a reference allows and denies, each as its command key. A reference is "manifest:id"
// (the identifier follows the last colon) or a bare identifier of `ownManifest`; "default" names the
// manifest's default set. Throws CatalogueError for a reference that names nothing.
AllowDeny<std::vector<std::string>> resolve_reference(const ManifestTable& manifests,
                                                      std::string_view reference,
                                                      std::string_view ownManifest = {});

// Expands a capability through the catalogue into the resolved table.
ResolvedCommandTable resolve_capability(const ManifestTable& manifests, const Capability& capability);

// The application's catalogue and resolved table (generated at build time).
ManifestTable build_permission_manifests();
ResolvedCommandTable build_resolved_command_table();
CommandPermissions build_command_permissions();

}  // namespace vyk
