#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/plugin.h"
#include "manifest/app_manifest.h"

namespace vyk {

struct WindowColours {
  Rgba background;
  Rgba text;
};

// The application builder: the per-run invoke key, the plugins and the application's command handler.
class Builder {
 public:
  // Draws the per-run invoke key. The default handler knows no command.
  Builder();

  // Adds a plugin; a plugin of the same name already in the list is replaced.
  Builder& plugin(Plugin plugin);

  // Replaces the command handler.
  Builder& invoke_handler(HostCommandHandler handler);

  // The text a window shows in place of its page once the page's web process has ended too often in a
  // short time to load it again (what happened, and where the user finds help).
  Builder& stopped_page_text(std::string text);

  // The program's own colours, which a window shows from its first frame wherever its page draws
  // nothing (before the page's first paint, while it loads again) and for the stopped-page text. Without
  // them, the desktop theme's. A window definition's own background colour goes before `background`.
  Builder& window_colours(Rgba background, Rgba text);

  const std::string& invoke_key() const { return invoke_key_; }

  // Builds the application from the builder and the manifest and runs the event loop on the calling
  // thread. Returns only when the build fails, with the error's description; otherwise the process
  // ends inside the event loop (exit code 0 once the last window is closed).
  std::string run(AppManifest manifest) &&;

 private:
  std::string invoke_key_;
  std::vector<Plugin> plugins_;
  HostCommandHandler handler_;
  std::string stopped_page_text_;
  std::optional<WindowColours> colours_;
};

// True in the test build, where WebKit automation (WebDriver) may drive the program's own web view.
bool automation_build();

}  // namespace vyk
