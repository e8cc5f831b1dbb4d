/*
 * Maps a page's command name to the token-file operations, turning a TokenFileError into an error
 * outcome whose value is its message.
 */
#include "src/commands.h"

#include <string>

#include "framework/command_authority.h"
#include "src/token_file.h"

namespace vyk {

CommandOutcome dispatch_command(std::string_view name, const nlohmann::json& args) {
  try {
    if (name == "save_token") {
      const StringArgument token = read_string_argument(args, name, "token", true);
      if (token.error) return {false, *token.error};
      save_token_file(*token.value);
      return {true, true};
    }
    if (name == "get_token") {
      std::optional<std::string> token = load_token_file();
      // A missing file answers JSON null, so the page can tell "no token" apart from an empty
      // string.
      return {true, token ? nlohmann::json(std::move(*token)) : nlohmann::json(nullptr)};
    }
    if (name == "clear_token") {
      clear_token_file();
      return {true, true};
    }
  } catch (const TokenFileError& error) {
    return {false, error.what()};
  }
  // Reached only when no name matched, since each matched command returns inside the try.
  return {false, "Command " + std::string(name) + " not found"};
}

}  // namespace vyk
