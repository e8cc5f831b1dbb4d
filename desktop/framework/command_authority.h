// The framework's command authority: decides for every request that a page sends over the command
// bridge whether it runs, where it goes, or how it is refused; and the registry of command sets that
// answers the framework's and the plugins' commands. Free of GTK so that it runs without a display.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "manifest/command_permissions.h"

namespace vyk {

// The answer to one command: `value` is the answer when `ok`, else the error value (a JSON string).
struct CommandAnswer {
  bool ok = true;
  nlohmann::json value;

  static CommandAnswer success(nlohmann::json value) { return {true, std::move(value)}; }
  static CommandAnswer failure(std::string message) { return {false, nlohmann::json(std::move(message))}; }
};

// Where a request comes from.
struct CallerContext {
  std::string pageUrl;       // the calling web view's current address
  std::string assetOrigin;   // the origin the embedded assets are served from, e.g. "vyk://localhost"
  std::string windowLabel;   // label of the window that holds the calling web view
  std::string webviewLabel;  // label of the calling web view
};

enum class Verdict {
  RunHostCommand,  // hand the full name and the arguments to the host's command handler
  RunSetCommand,   // hand `setName`, `commandName` and the arguments to CommandSetRegistry::dispatch
  Reject,          // answer the page with `error`
  Ignore,          // wrong invoke key: neither run nor answer
};

struct AuthorityDecision {
  Verdict verdict = Verdict::Ignore;
  std::string error;        // Reject: the text to answer with
  std::string setName;      // RunSetCommand: the set, e.g. "app"
  std::string commandName;  // RunSetCommand: the command part, e.g. "version"
};

// The framework's internal channel-fetch command: runs for any page that holds the invoke key.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel__|fetch";
inline constexpr std::string_view kChannelSetName = "__channel__";

// "Command " + name + " not allowed by ACL" / "Command " + name + " not found".
std::string command_not_allowed_text(std::string_view fullName);
std::string command_not_found_text(std::string_view name);

// True when `pageUrl` lies on `assetOrigin` (same scheme, host and port).
bool is_local_page(std::string_view pageUrl, std::string_view assetOrigin);

// True when `given` is the per-run invoke key; compares the whole key without stopping at the first
// difference.
bool is_invoke_key(std::string_view given, std::string_view expected);

class CommandAuthority {
 public:
  explicit CommandAuthority(CommandPermissions permissions);

  // The check, in order: origin, invoke key, grant lookup, kind, decision.
  AuthorityDecision check(const CallerContext& caller, std::string_view command,
                          std::string_view givenKey, std::string_view expectedKey) const;

  const CommandPermissions& permissions() const { return permissions_; }

 private:
  bool has_grant(std::string_view command, const CallerContext& caller, bool local) const;

  CommandPermissions permissions_;
  mutable std::mutex lock_;
};

// One registered command set (a built-in set of the framework or a plugin), answering by command part.
class CommandSet {
 public:
  virtual ~CommandSet() = default;
  virtual std::string name() const = 0;
  virtual CommandAnswer handle(std::string_view command, const nlohmann::json& args) = 0;
};

// A registered set that implements none of its commands: each answers "Command <name> not found".
class UnimplementedCommandSet : public CommandSet {
 public:
  explicit UnimplementedCommandSet(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  CommandAnswer handle(std::string_view command, const nlohmann::json& args) override;

 private:
  std::string name_;
};

// The command sets registered with the framework, by name. A set registered under a name already
// present replaces the old one.
class CommandSetRegistry {
 public:
  void add(std::unique_ptr<CommandSet> set);
  bool contains(std::string_view name) const;
  // Unknown set: "Command " + command + " not found".
  CommandAnswer dispatch(std::string_view setName, std::string_view command,
                         const nlohmann::json& args) const;

 private:
  std::map<std::string, std::unique_ptr<CommandSet>, std::less<>> sets_;
};

// The host's command handler, for application commands (the full name and the arguments).
using HostCommandHandler = std::function<CommandAnswer(std::string_view, const nlohmann::json&)>;

// Checks a request and runs it: the answer to send back, or nothing at all for an ignored request.
std::optional<CommandAnswer> route_command(const CommandAuthority& authority,
                                           const CommandSetRegistry& sets,
                                           const HostCommandHandler& host,
                                           const CallerContext& caller, std::string_view command,
                                           const nlohmann::json& args, std::string_view givenKey,
                                           std::string_view expectedKey);

// Argument reading shared by the framework's commands and the host's own. A missing key (or null, for an
// optional one) gives no value; a missing required key gives the error
// "command <command> missing required key <key>"; a value of another type gives
// "invalid args `<key>` for command `<command>`: " followed by the JSON reader's message.
struct StringArgument {
  std::optional<std::string> value;
  std::optional<std::string> error;
};
StringArgument read_string_argument(const nlohmann::json& args, std::string_view command,
                                    std::string_view key, bool required);

}  // namespace vyk
