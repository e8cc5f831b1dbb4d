#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <string>

namespace vyk {

// The start-up thread that builds the application manifest: 8 MiB of stack.
inline constexpr std::size_t kStartupThreadStackSize = 8 * 1024 * 1024;
inline constexpr const char* kStartupThreadName = "app-manifest";

// Runs `body` on the start-up thread and waits for it. Returns the system's error text when the thread
// cannot be created (empty otherwise); a fatal error of `body` comes back through `failure`.
std::string run_on_startup_thread(const std::function<void()>& body, std::exception_ptr& failure);

// The start-up sequence: builder, shell-open plugin, command handler, manifest on the start-up thread,
// then the framework's run. Does not return normally: the process ends inside the event loop.
[[noreturn]] void run_app();

// Calls run_app.
void user_entry();

// The process entry: runs user_entry under the start routine, which reports a fatal error of the main
// thread on standard error and returns exit code 101.
int host_entry(int argc, char** argv);

}  // namespace vyk
