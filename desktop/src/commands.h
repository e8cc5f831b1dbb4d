#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace vyk {

// The answer of a host command: when ok, `value` is the answer; otherwise it is the error value, a
// JSON string.
struct CommandOutcome {
  bool ok;
  nlohmann::json value;
};

// Runs one of the host's own commands called by a page: "save_token" (argument "token", a string),
// "get_token" and "clear_token". Names are compared exactly; any other name gives the error
// "Command <name> not found" and changes nothing. `args` is the call's arguments object (an empty
// object when the page passes none). Synchronous: the file work is done when it returns.
CommandOutcome dispatch_command(std::string_view name, const nlohmann::json& args);

}  // namespace vyk
