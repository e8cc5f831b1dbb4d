/*
 * Starts external handlers through GIO and GLib and turns each failure's GError into message text,
 * returning nothing once the launch has begun.
 */
#include "platform/linux/default_handler.h"

#include <gio/gio.h>

namespace vyk::platform {

namespace {

std::optional<std::string> take_error(GError* error) {
  // A null error or message becomes "unknown error", and the error is freed after its text is
  // copied.
  std::string message = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return message;
}

}  // namespace

std::optional<std::string> open_with_default_handler(const std::string& address) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) return take_error(error);
  return std::nullopt;
}

std::optional<std::string> open_with_program(const std::string& program, const std::string& address) {
  if (program.empty()) return std::string("no program named");
  // The list ends with a null pointer, as g_spawn_async requires.
  gchar* argv[] = {const_cast<gchar*>(program.c_str()), const_cast<gchar*>(address.c_str()), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
    return take_error(error);
  }
  return std::nullopt;
}

}  // namespace vyk::platform
