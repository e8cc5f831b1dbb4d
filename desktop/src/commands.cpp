#include "src/commands.h"

#include <string>

#include "src/token_file.h"

namespace vyk {
namespace {

// An argument the page sent that the command cannot take; what() is the error value.
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string string_argument(std::string_view command, const nlohmann::json& args, const char* key) {
  if (!args.is_object() || !args.contains(key)) {
    throw ArgumentError("command " + std::string(command) + " missing required key " + key);
  }
  try {
    return args.at(key).get<std::string>();
  } catch (const nlohmann::json::exception& error) {
    throw ArgumentError("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                        "`: " + error.what());
  }
}

}  // namespace

CommandOutcome dispatch_command(std::string_view name, const nlohmann::json& args) {
  try {
    if (name == "save_token") {
      const std::string token = string_argument(name, args, "token");
      save_token_file(token);
      return {true, true};
    }
    if (name == "get_token") {
      std::optional<std::string> token = load_token_file();
      return {true, token ? nlohmann::json(std::move(*token)) : nlohmann::json(nullptr)};
    }
    if (name == "clear_token") {
      clear_token_file();
      return {true, true};
    }
  } catch (const TokenFileError& error) {
    return {false, error.what()};
  } catch (const ArgumentError& error) {
    return {false, error.what()};
  }
  return {false, "Command " + std::string(name) + " not found"};
}

}  // namespace vyk
