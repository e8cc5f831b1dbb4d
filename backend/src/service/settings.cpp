/*
 * Chooses the default data folder from XDG_DATA_HOME, then HOME, then the current directory,
 * treating an empty variable as unset.
 */
#include "service/settings.hpp"

#include <cstdlib>

namespace vyk {

std::filesystem::path defaultDataDir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    return std::filesystem::path(xdg) / "vyk-chat-service";
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / ".local/share/vyk-chat-service";
}

}  // namespace vyk
