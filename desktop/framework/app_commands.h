// The framework's built-in "app" command set: answers the page's application queries from the
// application manifest.
#pragma once

#include <string>

#include "framework/command_authority.h"

namespace vyk {

// Version of this desktop web-view framework, answered by "toolkit_version".
inline constexpr const char* kToolkitVersion = "1.0.0";

// What the app set answers from the manifest.
struct AppIdentity {
  std::string productName;  // "VYK Rora Zorivad"
  std::string version;      // the package version, "1.0.0"
  std::string identifier;   // "com.empresa.vykchat"
};

class AppCommandSet : public CommandSet {
 public:
  explicit AppCommandSet(AppIdentity identity) : identity_(std::move(identity)) {}
  std::string name() const override { return "app"; }
  // version, name, identifier, toolkit_version, bundle_type (null: the program is not installed from
  // a bundle), supports_multiple_windows (true), register_listener and remove_listener (null: the
  // application raises no application-level events); any other command: "Command <name> not found".
  CommandAnswer handle(std::string_view command, const nlohmann::json& args) override;

 private:
  AppIdentity identity_;
};

}  // namespace vyk
