#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vyk {

// A failed token operation. what() is the complete error value for the page, such as
// "Failed to read token: Is a directory (os error 21)".
class TokenFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The application's folder "com.empresa.vykchat" under $XDG_CONFIG_HOME (default ~/.config), created
// with its parents on every call, joined with "auth_token.dat". Throws TokenFileError with
// "Failed to resolve app data dir: ..." or "Failed to create app data dir: ...".
std::filesystem::path token_file_path();

// Stores the token's UTF-8 bytes under the user's data protection, replacing any earlier file.
// Throws TokenFileError ("Failed to write token: ..." or a folder error).
void save_token_file(std::string_view token);

// The stored token, or nothing when no file exists. A file that is not protected data of this user
// is read as the token in plain form. Throws TokenFileError ("Failed to read token: ...", e.g.
// "Failed to read token: stream did not contain valid UTF-8", or a folder error).
std::optional<std::string> load_token_file();

// Removes the token file when it exists (a file only: a folder of that name is refused).
// Throws TokenFileError ("Failed to remove token: ..." or a folder error).
void clear_token_file();

}  // namespace vyk
