/*
 * Decides whether a page's command runs, and sends it to the right handler. check compares the
 * invoke key first. It treats a page as local when its scheme, host and port equal the asset
 * origin's, reads the grant tables under a lock, and splits "plugin:<set>|<command>" names into a
 * set and a command. route_command turns the verdict into no reply, a failure, a host-handler call
 * or a registry dispatch. read_string_argument gives command handlers a string argument or an
 * error text in the same style.
 */
#include "framework/command_authority.h"

#include <glib.h>

namespace vyk {

std::string command_not_allowed_text(std::string_view fullName) {
  return "Command " + std::string(fullName) + " not allowed by ACL";
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

namespace {

struct Origin {
  std::string scheme;
  std::string host;
  int port = -1;
};

std::optional<Origin> origin_of(std::string_view address) {
  const std::string text(address);
  GError* error = nullptr;
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
  if (uri == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  Origin origin;
  const char* host = g_uri_get_host(uri);
  if (host != nullptr && *host != '\0') {
    gchar* scheme = g_ascii_strdown(g_uri_get_scheme(uri), -1);
    gchar* lowerHost = g_ascii_strdown(host, -1);
    origin = Origin{scheme, lowerHost, g_uri_get_port(uri)};
    g_free(scheme);
    g_free(lowerHost);
  }
  g_uri_unref(uri);
  if (origin.host.empty()) return std::nullopt;  // "about:blank", "data:" and the like have no origin
  return origin;
}

// A local grant matches only local pages; a remote grant matches only non-local pages whose full
// address fits its pattern.
bool origin_matches(const GrantOrigin& origin, bool local, std::string_view pageUrl) {
  if (origin.kind == OriginKind::Local) return local;
  return !local && LabelGlob(origin.remotePattern).matches(pageUrl);
}

bool any_matches(const std::vector<LabelGlob>& globs, std::string_view label) {
  for (const LabelGlob& glob : globs) {
    if (glob.matches(label)) return true;
  }
  return false;
}

}  // namespace

// Every byte is compared whatever the first mismatch, so the time taken does not depend on where
// the keys differ. An empty expected key matches nothing, not even an empty given one.
bool is_invoke_key(std::string_view given, std::string_view expected) {
  if (expected.empty() || given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  return difference == 0;
}

// Both addresses must parse with a host. Any difference, including an explicit port on one side
// only, makes the page non-local.
bool is_local_page(std::string_view pageUrl, std::string_view assetOrigin) {
  const auto page = origin_of(pageUrl);
  const auto assets = origin_of(assetOrigin);
  return page && assets && page->scheme == assets->scheme && page->host == assets->host &&
         page->port == assets->port;
}

CommandAuthority::CommandAuthority(CommandPermissions permissions)
    : permissions_(std::move(permissions)) {}

// Denials win: one matching the page's origin returns false before any allowance is read. An
// allowance needs a matching origin and then either a webview-label or a window-label match.
bool CommandAuthority::has_grant(std::string_view command, const CallerContext& caller,
                                 bool local) const {
  const ResolvedCommandTable& table = permissions_.resolved;
  if (const auto denied = table.denied.find(command); denied != table.denied.end()) {
    for (const CommandGrant& grant : denied->second) {
      if (origin_matches(grant.origin, local, caller.pageUrl)) return false;
    }
  }
  const auto allowed = table.allowed.find(command);
  if (allowed == table.allowed.end()) return false;
  for (const CommandGrant& grant : allowed->second) {
    if (!origin_matches(grant.origin, local, caller.pageUrl)) continue;
    if (any_matches(grant.webviewGlobs, caller.webviewLabel) ||
        any_matches(grant.windowGlobs, caller.windowLabel)) {
      return true;
    }
  }
  return false;
}

AuthorityDecision CommandAuthority::check(const CallerContext& caller, std::string_view command,
                                          std::string_view givenKey,
                                          std::string_view expectedKey) const {
  // 1. Origin: local pages are those served from the embedded assets.
  const bool local = is_local_page(caller.pageUrl, caller.assetOrigin);

  // 2. Invoke key: a request without the per-run key is neither run nor answered.
  if (!is_invoke_key(givenKey, expectedKey)) return {Verdict::Ignore, {}, {}, {}};

  // 3. Grant lookup.
  bool granted = false;
  // The grant result and this flag are read under one lock hold, so both come from the same table
  // state.
  bool appCommandsListed = false;
  {
    std::lock_guard guard(lock_);
    granted = has_grant(command, caller, local);
    appCommandsListed = permissions_.resolved.appCommandsListed;
  }

  // 4. Kind: "plugin:<set>|<command>" is a set command; every other name an application command.
  constexpr std::string_view kPluginPrefix = "plugin:";
  // For "plugin:fs|read_file" the set is "fs" and the command "read_file". "plugin:fs" gives an
  // empty command, and in "plugin:a|b|c" the command is "b".
  const bool setCommand = command.starts_with(kPluginPrefix);
  std::string setName, commandName;
  if (setCommand) {
    std::string_view rest = command.substr(kPluginPrefix.size());
    const auto bar = rest.find('|');
    setName = std::string(rest.substr(0, bar));
    if (bar != std::string_view::npos) {
      std::string_view tail = rest.substr(bar + 1);
      commandName = std::string(tail.substr(0, tail.find('|')));
    }
  }

  // 5. Decision.
  if (!setCommand && local && !appCommandsListed) return {Verdict::RunHostCommand, {}, {}, {}};
  // A local application command has already run without any grant when no application commands are
  // listed. Past that, only kChannelFetchCommand goes on without a grant. A request with the wrong
  // key never reaches here, because it was ignored earlier.
  if (!granted && command != kChannelFetchCommand) {
    return {Verdict::Reject, command_not_allowed_text(command), {}, {}};
  }

  // 6. Dispatch.
  if (setCommand) return {Verdict::RunSetCommand, {}, std::move(setName), std::move(commandName)};
  return {Verdict::RunHostCommand, {}, {}, {}};
}

CommandAnswer UnimplementedCommandSet::handle(std::string_view command, const nlohmann::json&) {
  return CommandAnswer::failure(command_not_found_text(command));
}

// A set whose name is already registered replaces the earlier one.
void CommandSetRegistry::add(std::unique_ptr<CommandSet> set) {
  std::string name = set->name();
  sets_.insert_or_assign(std::move(name), std::move(set));
}

bool CommandSetRegistry::contains(std::string_view name) const { return sets_.contains(name); }

CommandAnswer CommandSetRegistry::dispatch(std::string_view setName, std::string_view command,
                                           const nlohmann::json& args) const {
  const auto set = sets_.find(setName);
  // An unknown set answers "not found" and names the command, not the set.
  if (set == sets_.end()) return CommandAnswer::failure(command_not_found_text(command));
  return set->second->handle(command, args);
}

std::optional<CommandAnswer> route_command(const CommandAuthority& authority,
                                           const CommandSetRegistry& sets,
                                           const HostCommandHandler& host,
                                           const CallerContext& caller, std::string_view command,
                                           const nlohmann::json& args, std::string_view givenKey,
                                           std::string_view expectedKey) {
  const AuthorityDecision decision = authority.check(caller, command, givenKey, expectedKey);
  switch (decision.verdict) {
    case Verdict::Ignore:
      return std::nullopt;
    case Verdict::Reject:
      return CommandAnswer::failure(decision.error);
    case Verdict::RunHostCommand:
      return host(command, args);
    case Verdict::RunSetCommand:
      return sets.dispatch(decision.setName, decision.commandName, args);
  }
  // Reached only if the verdict holds a value outside the enumeration.
  return std::nullopt;
}

// A missing key, or a null value, gives an empty result when the argument is optional. When it is
// required, a missing key gives the "missing required key" text, and a null or non-string value
// fails get, so {"path": 3} yields "invalid args `path` for command `…`:" followed by the reader's
// message.
StringArgument read_string_argument(const nlohmann::json& args, std::string_view command,
                                    std::string_view key, bool required) {
  const std::string name(key);
  const bool present = args.is_object() && args.contains(name);
  if (!present) {
    if (!required) return {};
    return {std::nullopt, "command " + std::string(command) + " missing required key " + name};
  }
  const nlohmann::json& value = args.at(name);
  if (value.is_null() && !required) return {};
  try {
    return {value.get<std::string>(), std::nullopt};
  } catch (const nlohmann::json::exception& error) {
    // The JSON reader's own message says what it found instead of a string.
    return {std::nullopt, "invalid args `" + name + "` for command `" + std::string(command) + "`: " + error.what()};
  }
}

}  // namespace vyk
