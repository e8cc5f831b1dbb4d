// The shell-open plugin "shell": "plugin:shell|open" opens an address outside the application when the
// plugin's open rule accepts it; its page script hands qualifying link clicks to that command.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/command_authority.h"

namespace vyk {

// The plugin's default open rule.
inline constexpr std::string_view kDefaultOpenPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// A compiled open rule: Unicode "\w", and "." matching every character but the line feed.
class OpenRule {
 public:
  explicit OpenRule(std::string_view pattern = kDefaultOpenPattern);  // throws std::invalid_argument
  ~OpenRule();
  OpenRule(OpenRule&&) noexcept;
  OpenRule& operator=(OpenRule&&) noexcept;

  // True when the pattern matches from the first character of `address` (UTF-8).
  bool accepts(std::string_view address) const;
  const std::string& pattern() const { return pattern_; }

 private:
  struct Compiled;
  std::string pattern_;
  std::unique_ptr<Compiled> compiled_;
};

// The programs that "open" accepts as `with`, each started by its name from the search path with the
// address as its one argument.
inline constexpr std::string_view kKnownOpeners[] = {"xdg-open", "gnome-open", "kde-open", "firefox", "chromium",
                                                     "google-chrome"};
bool known_opener(std::string_view program);

// Opens an address, with the named program when one is given; answers the failure's description.
using AddressOpener =
    std::function<std::optional<std::string>(const std::string& address,
                                             const std::optional<std::string>& program)>;

// The desktop's default handler, or the named program started from an argument list.
AddressOpener system_address_opener();

class ShellPlugin : public CommandSet {
 public:
  explicit ShellPlugin(AddressOpener opener = system_address_opener());
  std::string name() const override { return "shell"; }
  // "open" {path, with?}: null once handed over; refusals answer the texts of the open rule and of
  // the system. The plugin's other commands are never granted and answer "Command <name> not found".
  CommandAnswer handle(std::string_view command, const nlohmann::json& args) override;
  const OpenRule& open_rule() const { return rule_; }

 private:
  OpenRule rule_;
  AddressOpener opener_;
};

// Script injected next to the bridge into the application's own pages: a click on a link whose target
// is "_blank" and whose address begins with "http://", "https://", "mailto:" or "tel:" goes to
// "plugin:shell|open" through window.__vykBridge.invoke instead of navigating the web view.
std::string_view shell_page_script();

}  // namespace vyk
