#include "src/run_app.h"

#include <cstdio>
#include <cstdlib>

#include "framework/application.h"
#include "framework/fatal.h"
#include "manifest/app_manifest.h"
#include "platform/linux/sized_thread.h"

#if VYK_HAVE_ASSETS
#include "manifest/asset_table.h"
#endif
#if VYK_HAVE_TOKENS
#include "src/commands.h"
#endif
#if VYK_HAVE_PERMISSIONS
#include "framework/shell_plugin.h"
#endif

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

#if VYK_HAVE_PERMISSIONS
Plugin make_shell_plugin() { return Plugin{std::make_unique<ShellPlugin>(), std::string(shell_page_script())}; }
#else
// Build without the permission tables: the plugin is registered but opens nothing.
class ShellPluginSkeleton : public CommandSet {
 public:
  std::string name() const override { return "shell"; }
  CommandAnswer handle(std::string_view command, const nlohmann::json&) override {
    return CommandAnswer::failure("Command " + std::string(command) + " not found");
  }
};
Plugin make_shell_plugin() { return Plugin{std::make_unique<ShellPluginSkeleton>(), {}}; }
#endif

HostCommandHandler host_command_handler() {
#if VYK_HAVE_TOKENS
  return [](std::string_view name, const nlohmann::json& args) {
    CommandOutcome outcome = dispatch_command(name, args);
    return CommandAnswer{outcome.ok, std::move(outcome.value)};
  };
#else
  return [](std::string_view name, const nlohmann::json&) {
    return CommandAnswer::failure("Command " + std::string(name) + " not found");
  };
#endif
}

const AssetTable* embedded_assets() {
#if VYK_HAVE_ASSETS
  return &embedded_asset_table();
#else
  return nullptr;
#endif
}

}  // namespace

std::string run_on_startup_thread(const std::function<void()>& body, std::exception_ptr& failure) {
  return platform::run_on_sized_thread(kStartupThreadStackSize, kStartupThreadName, body, failure);
}

void run_app() {
  Builder builder;
  builder.plugin(make_shell_plugin());
  builder.invoke_handler(host_command_handler());

  AppManifest manifest;
  const AssetTable* assets = embedded_assets();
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
