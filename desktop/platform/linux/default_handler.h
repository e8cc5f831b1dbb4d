// Opening an address outside the application: with the desktop's default handler for its scheme, or
// with a named program.
#pragma once

#include <optional>
#include <string>

namespace vyk::platform {

// Hands `address` to the default handler registered for its scheme (GIO). Returns the system's
// description of the failure, or nothing when the handler was started.
std::optional<std::string> open_with_default_handler(const std::string& address);

// Starts `program` (looked up on PATH unless it names a folder) with `address` as its only argument,
// from an argument list: no shell ever sees either text. Returns the failure's description, or nothing.
std::optional<std::string> open_with_program(const std::string& program, const std::string& address);

}  // namespace vyk::platform
