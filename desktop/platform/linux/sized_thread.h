#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <string>

namespace vyk::platform {

// Runs `body` on a new thread with the given stack size and name, and waits for it to end.
// Returns an empty string when the thread ran; otherwise the system's message for why it could not be
// created. An exception escaping `body` is handed back through `failure`.
std::string run_on_sized_thread(std::size_t stack_size, const std::string& name,
                                const std::function<void()>& body, std::exception_ptr& failure);

}  // namespace vyk::platform
