#include "src/run_app.h"

#include <cstdio>
#include <cstdlib>

#include "framework/application.h"
#include "framework/fatal.h"
#include "manifest/app_manifest.h"
#include "platform/linux/sized_thread.h"

#include "manifest/asset_table.h"
#include "src/commands.h"
#include "framework/shell_plugin.h"

namespace vyk {
namespace {

std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

// Shown in the window in place of the workspace when its page keeps stopping and is no longer loaded again.
constexpr const char* kStoppedPageText =
    "O conteúdo desta janela parou de funcionar várias vezes seguidas e não será recarregado.\n\n"
    "Feche o programa e abra-o novamente. Se o problema continuar, entre em contato com o administrador "
    "do sistema da sua empresa.";

// The web client's own colours (its page's background and text, in its style sheet), shown from the
// window's first frame, before the page paints and while it loads again, and around the text above.
constexpr Rgba kPageBackground{0x0f, 0x17, 0x2a, 0xff};
constexpr Rgba kPageText{0xf1, 0xf5, 0xf9, 0xff};

Plugin make_shell_plugin() { return Plugin{std::make_unique<ShellPlugin>(), std::string(shell_page_script())}; }

HostCommandHandler host_command_handler() {
  return [](std::string_view name, const nlohmann::json& args) {
    CommandOutcome outcome = dispatch_command(name, args);
    return CommandAnswer{outcome.ok, std::move(outcome.value)};
  };
}

}  // namespace

std::string run_on_startup_thread(const std::function<void()>& body, std::exception_ptr& failure) {
  return platform::run_on_sized_thread(kStartupThreadStackSize, kStartupThreadName, body, failure);
}

void run_app() {
  Builder builder;
  builder.plugin(make_shell_plugin());
  builder.invoke_handler(host_command_handler());
  builder.stopped_page_text(kStoppedPageText);
  builder.window_colours(kPageBackground, kPageText);

  AppManifest manifest;
  const AssetTable* assets = &embedded_asset_table();
  std::exception_ptr failure;
  const std::string thread_error =
      run_on_startup_thread([&manifest, assets] { manifest = build_app_manifest(assets); }, failure);
  if (!thread_error.empty()) fatal("unable to create thread with 8MiB stack: " + thread_error);
  if (failure) {
    std::fprintf(stderr, "thread '%s' failed fatally: %s\n", kStartupThreadName, failure_text(failure).c_str());
    std::fprintf(stderr, "the generated application manifest failed fatally during its creation\n");
    std::fflush(stderr);
    std::_Exit(kFatalExitCode);
  }

  const std::string error = std::move(builder).run(std::move(manifest));
  fatal("error while running the application: " + error);
}

void user_entry() { run_app(); }

int host_entry(int argc, char** argv) {
  // The host reads no command-line option; the arguments are ignored.
  (void)argc;
  (void)argv;
  try {
    user_entry();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "thread 'main' failed fatally: %s\n", error.what());
    std::fflush(stderr);
    return kFatalExitCode;
  }
  return 0;
}

}  // namespace vyk
