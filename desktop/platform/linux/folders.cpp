/*
 * Resolves the per-user data folders by the XDG rules: an absolute environment variable wins,
 * otherwise a folder under the home directory is used, and the home directory comes from $HOME or,
 * failing that, the password database.
 */
#include "platform/linux/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vyk::platform {
namespace {

// A relative or empty value is skipped, as is a password entry without an absolute folder, so no
// result is ever a relative path.
std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return std::filesystem::path(home);
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/')
    return std::filesystem::path(entry->pw_dir);
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> local_data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg);
  if (auto home = home_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> roaming_data_dir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg);
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
}

}  // namespace vyk::platform
