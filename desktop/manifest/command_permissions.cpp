/*
 * Turns the permission catalogue into command keys: make_manifest builds an allow and a deny
 * permission per command plus a default set, resolve_in follows a reference to a permission or set
 * and recurses through set members, and resolve_capability files one grant under each allowed or
 * denied key of a capability. Members without a colon resolve in the manifest that owns their set.
 * Every failed lookup throws CatalogueError.
 */
#include "manifest/command_permissions.h"

#include <fnmatch.h>

#include <algorithm>

namespace vyk {

LabelGlob::LabelGlob(std::string pattern) : pattern_(std::move(pattern)) {}

bool LabelGlob::matches(std::string_view label) const {
  const std::string text(label);
  // With flags 0, "*" and "?" also match "/" and a leading dot, and any nonzero result, an error
  // included, counts as no match.
  return ::fnmatch(pattern_.c_str(), text.c_str(), 0) == 0;
}

std::string permission_identifier(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  id += '-';
  // For example, "allow" and "open_url" give "allow-open-url".
  for (char c : command) id += (c == '_') ? '-' : c;
  return id;
}

PermissionManifest make_manifest(const std::vector<std::string>& commands,
                                 const std::vector<std::string>& defaultMembers) {
  PermissionManifest manifest;
  manifest.defaultSet = PermissionSet{"default", "", defaultMembers};
  for (std::string_view prefix : {"allow", "deny"}) {
    for (const std::string& command : commands) {
      Permission permission;
      permission.identifier = permission_identifier(prefix, command);
      (prefix == "allow" ? permission.commands.allow : permission.commands.deny).push_back(command);
      std::string key = permission.identifier;
      // Commands that differ only by "_" and "-" share an identifier, so the later one replaces
      // the earlier.
      manifest.permissions.insert_or_assign(std::move(key), std::move(permission));
    }
  }
  return manifest;
}

std::string command_key(std::string_view manifestName, std::string_view command) {
  constexpr std::string_view kCorePrefix = "core:";
  // Only one leading "core:" is dropped: "core:window" with "close" gives "plugin:window|close".
  if (manifestName.starts_with(kCorePrefix)) manifestName.remove_prefix(kCorePrefix.size());
  std::string key = "plugin:";
  key += manifestName;
  key += '|';
  key += command;
  return key;
}

namespace {

void append_all(std::vector<std::string>& into, const std::vector<std::string>& from) {
  into.insert(into.end(), from.begin(), from.end());
}

AllowDeny<std::vector<std::string>> resolve_in(const ManifestTable& manifests,
                                               std::string_view reference,
                                               std::string_view ownManifest, int depth) {
  // Depth 0 is the reference itself, so at most 17 levels resolve, and a set that contains itself
  // ends here instead of recursing without end.
  if (depth > 16) throw CatalogueError("permission sets nest too deeply at " + std::string(reference));
  std::string_view manifestName = ownManifest;
  std::string_view identifier = reference;
  // The last colon splits the reference: "core:window:default" names manifest "core:window" and
  // identifier "default".
  if (const auto colon = reference.rfind(':'); colon != std::string_view::npos) {
    manifestName = reference.substr(0, colon);
    identifier = reference.substr(colon + 1);
  }
  const auto manifest = manifests.find(manifestName);
  if (manifest == manifests.end()) {
    throw CatalogueError("unknown permission manifest \"" + std::string(manifestName) +
                         "\" in reference \"" + std::string(reference) + "\"");
  }
  const PermissionManifest& m = manifest->second;

  auto expand_set = [&](const PermissionSet& set) {
    AllowDeny<std::vector<std::string>> result;
    for (const std::string& member : set.members) {
      // Members resolve against the table's key, so bare members stay in this manifest; results
      // append in member order and duplicates are kept.
      auto part = resolve_in(manifests, member, manifest->first, depth + 1);
      append_all(result.allow, part.allow);
      append_all(result.deny, part.deny);
    }
    return result;
  };

  if (identifier == "default") {
    if (!m.defaultSet) return {};
    return expand_set(*m.defaultSet);
  }
  // Permissions are searched before sets, and "default" is checked before both.
  if (const auto permission = m.permissions.find(identifier); permission != m.permissions.end()) {
    AllowDeny<std::vector<std::string>> result;
    for (const std::string& c : permission->second.commands.allow)
      result.allow.push_back(command_key(manifest->first, c));
    for (const std::string& c : permission->second.commands.deny)
      result.deny.push_back(command_key(manifest->first, c));
    return result;
  }
  if (const auto set = m.permissionSets.find(identifier); set != m.permissionSets.end()) {
    return expand_set(set->second);
  }
  throw CatalogueError("unknown permission \"" + std::string(identifier) + "\" of manifest \"" +
                       std::string(manifestName) + "\"");
}

}  // namespace

AllowDeny<std::vector<std::string>> resolve_reference(const ManifestTable& manifests,
                                                      std::string_view reference,
                                                      std::string_view ownManifest) {
  return resolve_in(manifests, reference, ownManifest, 0);
}

ResolvedCommandTable resolve_capability(const ManifestTable& manifests, const Capability& capability) {
  CommandGrant grant;
  grant.origin = capability.origin;
  for (const std::string& w : capability.windows) grant.windowGlobs.emplace_back(w);
  for (const std::string& w : capability.webviews) grant.webviewGlobs.emplace_back(w);

  auto add = [&](SortedTextMap<std::vector<CommandGrant>>& table, const std::string& key) {
    // operator[] makes the key's list on first use, and equal grants are stored once, so a key
    // reached through several references keeps one copy.
    auto& grants = table[key];
    if (std::find(grants.begin(), grants.end(), grant) == grants.end()) grants.push_back(grant);
  };

  ResolvedCommandTable table;
  for (const std::string& reference : capability.permissions) {
    // A bare reference would look up a manifest named by an empty string.
    if (reference.find(':') == std::string::npos) {
      throw CatalogueError("capability permission \"" + reference + "\" names no manifest");
    }
    const auto commands = resolve_reference(manifests, reference);
    // A key may end up in both lists, and the table keeps both.
    for (const std::string& key : commands.allow) add(table.allowed, key);
    for (const std::string& key : commands.deny) add(table.denied, key);
  }
  return table;
}

}  // namespace vyk
