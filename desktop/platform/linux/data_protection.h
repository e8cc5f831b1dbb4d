#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vyk::platform {

// The current user's data protection: authenticated encryption (libsodium secretbox) under a key
// that belongs to this user alone, kept in a file only the user can read. The key is created on the
// first protect() and is never logged.

// Seals the bytes for the current user; the result is the protected blob and nothing else.
// Throws std::system_error when the user's key cannot be found, made or read.
std::string protect(std::string_view plain);

// The plain bytes when `blob` was protected for the current user; nothing when it was not (another
// user's key, plain data, no key yet). Never creates the key.
std::optional<std::string> unprotect(std::string_view blob);

}  // namespace vyk::platform
