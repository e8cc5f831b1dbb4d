#pragma once

#include <stdexcept>
#include <string>

namespace vyk {

// A fatal error of the thread that raises it: the thread ends, and whoever started the thread decides
// how the process ends (the main thread's start routine exits with code 101).
struct FatalError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fatal(const std::string& message) { throw FatalError(message); }

// The process's exit code after a fatal error.
inline constexpr int kFatalExitCode = 101;

}  // namespace vyk
