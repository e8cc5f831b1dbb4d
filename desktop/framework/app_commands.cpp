/*
 * Answers the page's "app" queries by comparing the command name against a fixed list: identity
 * fields come from the manifest identity held by the set, the others are constants, and every
 * other name fails with the not-found text.
 */
#include "framework/app_commands.h"

namespace vyk {

CommandAnswer AppCommandSet::handle(std::string_view command, const nlohmann::json&) {
  if (command == "version") return CommandAnswer::success(identity_.version);
  if (command == "name") return CommandAnswer::success(identity_.productName);
  if (command == "identifier") return CommandAnswer::success(identity_.identifier);
  if (command == "toolkit_version") return CommandAnswer::success(kToolkitVersion);
  if (command == "bundle_type") return CommandAnswer::success(nullptr);
  if (command == "supports_multiple_windows") return CommandAnswer::success(true);
  if (command == "register_listener" || command == "remove_listener") {
    return CommandAnswer::success(nullptr);
  }
  return CommandAnswer::failure(command_not_found_text(command));
}

}  // namespace vyk
