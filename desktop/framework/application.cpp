/*
 * Runs the desktop program: Builder collects plugins, a host command handler, the stopped-page
 * text and window colours, and run() moves them with the manifest into an Application that lives
 * until the process exits. Once GTK's main loop starts, an idle callback creates each window the
 * manifest marks for creation, each with a WebViewState whose own content manager delivers the
 * page's bridge messages. Those messages go through the CommandRouter to the host handler or to
 * the registered command sets, while the custom asset scheme answers page loads from the
 * manifest's asset table. When a web process ends, the view's PageRecovery decides between
 * reloading the page and putting the stopped-page text in its place.
 */
#include "framework/application.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "framework/bridge.h"
#include "framework/drag_item.h"
#include "framework/fatal.h"
#include "framework/invoke_key.h"
#include "framework/page_recovery.h"
#include "platform/linux/engine_features.h"
#include "platform/linux/folders.h"
#include "platform/linux/web_process.h"
#include "platform/linux/window_colours.h"

#include "framework/asset_protocol.h"
#include "manifest/asset_table.h"
#include "framework/app_commands.h"

namespace vyk {

#if VYK_AUTOMATION
// Fixed at compile time; create_window passes it to the web view as "is-controlled-by-automation".
bool automation_build() { return true; }
#else
bool automation_build() { return false; }
#endif

namespace {

// The built-in command sets, registered in this order; they answer "not found" for the commands that
// the program does not use.
constexpr const char* kBuiltInSets[] = {"path", "event", "window", "webview", "app", "resources", "image", "menu"};

// Routes the page's requests: through the command authority to the host's handler or to the
// registered command sets.
class CommandRouter {
 public:
  // The registry gets the sets in kBuiltInSets order, with only "app" given real answers, then the
  // channel set; plugin sets arrive later through add_set, after all of these.
  CommandRouter(std::string invoke_key, HostCommandHandler host, const AppManifest& manifest)
      : invoke_key_(std::move(invoke_key)), host_(std::move(host)), authority_(manifest.authority) {
    for (const char* name : kBuiltInSets) {
      if (std::string_view(name) == "app")
        sets_.add(std::make_unique<AppCommandSet>(
            AppIdentity{manifest.product_name, manifest.version, manifest.identifier}));
      else
        sets_.add(std::make_unique<UnimplementedCommandSet>(name));
    }
    // No application menu: the window has no menu bar. Then the internal channel set.
    sets_.add(std::make_unique<UnimplementedCommandSet>(std::string(kChannelSetName)));
  }

  // Called by Builder::run for each plugin, after construction has registered the built-in sets.
  void add_set(std::unique_ptr<CommandSet> set) { sets_.add(std::move(set)); }

  // Absent: the request gets no answer at all.
  std::optional<CommandAnswer> handle(const BridgeRequest& request, const CallerContext& caller) const {
    // A request that cannot be read runs nothing. Its key is still known: the holder of the key (the
    // entry in the application's own page) hears why; anyone else hears nothing, as for any request.
    if (request.unreadable) {
      // A wrong or missing key on an unreadable request yields no answer, so the caller's reply
      // stays pending exactly as for any other rejected request.
      if (!is_invoke_key(request.key, invoke_key_)) return std::nullopt;
      return CommandAnswer::failure(*request.unreadable);
    }
    // Every readable request, whatever its key, goes to route_command along with the expected
    // invoke key.
    return route_command(*authority_, sets_, host_, caller, request.command, request.args, request.key,
                         invoke_key_);
  }

 private:
  // Kept here so that unreadable requests can be checked against it without going through the
  // authority.
  std::string invoke_key_;
  HostCommandHandler host_;
  // Shared with the manifest, so the router keeps the authority alive without copying it.
  std::shared_ptr<const CommandAuthority> authority_;
  CommandSetRegistry sets_;
};

// One web view with its own content manager, so that every message is known to come from it.
struct WebViewState {
  // Both labels are set from the same window definition label in create_window.
  std::string window_label;
  std::string webview_label;
  // Set to nullptr by on_state_window_destroyed; every handler that touches the widgets checks
  // this first.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Points at Application::router, which outlives every view.
  const CommandRouter* router = nullptr;
  // The application's page that the window loads, again after its web process has ended.
  std::string page_uri;
  PageRecovery recovery;
  // What the window shows in place of the page once it gives up loading it again.
  const std::string* stopped_page_text = nullptr;
  // Replies that must never be answered (a request with a wrong invoke key): dropping a reply would
  // settle the page's promise, so it is kept until the process ends.
  std::vector<WebKitScriptMessageReply*> unanswered;
};

// Created once in Builder::run and never freed, so the raw pointers handed to GTK callbacks stay
// valid for the whole process.
struct Application {
  AppManifest manifest;
  std::string invoke_key;
  std::string stopped_page_text;
  std::optional<WindowColours> colours;
  std::vector<Plugin> plugins;
  // Declared after manifest on purpose: members initialise in declaration order, so the router
  // reads the already-moved manifest; placing it earlier would make it read a moved-from one.
  CommandRouter router;
  WebKitWebContext* context = nullptr;
  std::vector<std::unique_ptr<WebViewState>> views;
  // Guards on_loop_ready so that windows are created once, whether the idle callback or the
  // automation session asks first.
  bool windows_created = false;
  // Counted up in create_window and down on each window's destroy; reaching zero quits the main
  // loop.
  int open_windows = 0;
  int exit_code = 0;

  Application(AppManifest m, std::string key, std::string stopped_text, std::optional<WindowColours> c,
              std::vector<Plugin> p, HostCommandHandler handler)
      : manifest(std::move(m)),
        invoke_key(key),
        stopped_page_text(std::move(stopped_text)),
        colours(c),
        plugins(std::move(p)),
        router(key, std::move(handler), manifest) {}
};

// Handler for the asset scheme: every request is answered, including missing paths, with whatever
// status and body serve_asset returns; a null URI is served as the empty string.
void answer_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<Application*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const AssetResponse asset = serve_asset(*app->manifest.assets, uri != nullptr ? uri : "", kAssetOrigin);
  // g_bytes_new copies the body, so the local AssetResponse may go out of scope once this function
  // returns.
  GBytes* bytes = g_bytes_new(asset.body.data(), asset.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(asset.status), nullptr);
  if (!asset.mime_type.empty()) webkit_uri_scheme_response_set_content_type(response, asset.mime_type.c_str());
  // Every header of the answer reaches the page, "Content-Type" included: the media type set above
  // only decides how the web view reads the body, not what the page's requests report.
  SoupMessageHeaders* http_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : asset.headers) soup_message_headers_append(http_headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, http_headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The finished request holds what it needs, so only this function's own references are dropped
  // here.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Returning TRUE tells WebKit that this handler owns the reply, whether it is answered now or kept
// unanswered.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* state = static_cast<WebViewState*>(data);
  std::optional<CommandAnswer> answer;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    const auto request = parse_bridge_request(text != nullptr ? text : "");
    g_free(text);
    if (request) {
      const char* uri = webkit_web_view_get_uri(state->view);
      const CallerContext caller{uri != nullptr ? uri : "", kAssetOrigin, state->window_label,
                                 state->webview_label};
      answer = state->router->handle(*request, caller);
    }
  }
  // No answer happens when the message is not a string, cannot be parsed as a bridge request, or
  // the router declines to answer.
  if (!answer) {
    state->unanswered.push_back(webkit_script_message_reply_ref(reply));
    return TRUE;
  }
  const std::string text = bridge_reply(*answer);
  JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), text.c_str());
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  return TRUE;
}

void add_page_script(WebKitUserContentManager* manager, const std::string& source) {
  // Only the application's own pages, top frame only.
  const std::string pattern = std::string(kAssetOrigin) + "/*";
  // WebKit takes the allow list as a null-terminated array of URI patterns; the pattern string
  // must outlive the webkit_user_script_new call.
  const char* allow[] = {pattern.c_str(), nullptr};
  // Injected at document start, so the scripts run before any of the page's own scripts.
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

void on_window_destroyed(GtkWidget*, gpointer data) {
  auto* app = static_cast<Application*>(data);
  // The count is per window; only the last destroyed window quits the loop, which makes
  // Builder::run continue to exit.
  if (--app->open_windows <= 0) gtk_main_quit();
}

// Fired when the page asks to close; destroying the window fires both destroy handlers connected
// in create_window.
void on_webview_close(WebKitWebView*, gpointer data) {
  auto* state = static_cast<WebViewState*>(data);
  if (state->window != nullptr) gtk_widget_destroy(state->window);
}

// The window's own record of its end: nothing is loaded into it afterwards.
void on_state_window_destroyed(GtkWidget*, gpointer data) {
  auto* state = static_cast<WebViewState*>(data);
  state->window = nullptr;
  state->view = nullptr;
}

void log_view(const WebViewState& state, const std::string& text) {
  std::fprintf(stderr, "web view \"%s\": %s\n", state.webview_label.c_str(), text.c_str());
  std::fflush(stderr);
}

// Puts the stopped-page text where the web view was. Runs from the main loop, outside the web view's
// own signal, since the web view goes with it.
gboolean show_stopped_page(gpointer data) {
  auto* state = static_cast<WebViewState*>(data);
  // The window may have been destroyed between scheduling this callback and its run.
  if (state->window == nullptr || state->view == nullptr) return G_SOURCE_REMOVE;
  gtk_container_remove(GTK_CONTAINER(state->window), GTK_WIDGET(state->view));
  state->view = nullptr;
  GtkWidget* label = gtk_label_new(state->stopped_page_text->c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  // The label is limited to 60 characters per line.
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  // Given no more than its natural width, the text wraps at about 60 characters a line instead of at
  // the window's width.
  gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_widget_set_margin_start(label, 48);
  gtk_widget_set_margin_end(label, 48);
  gtk_container_add(GTK_CONTAINER(state->window), label);
  gtk_widget_show(label);
  return G_SOURCE_REMOVE;
}

// PageRecovery counts the ends and chooses the step; this function only logs and acts on it.
void on_web_process_end(WebViewState& state, platform::WebProcessEnd end) {
  if (state.window == nullptr || state.view == nullptr) return;
  const char* why = end == platform::WebProcessEnd::exceeded_memory_limit ? "went over its memory limit" : "crashed";
  switch (state.recovery.on_end(end)) {
    case RecoveryStep::none:
      return;
    case RecoveryStep::reload:
      log_view(state, std::string("the web process ") + why + "; loading the page again");
      webkit_web_view_load_uri(state.view, state.page_uri.c_str());
      return;
    case RecoveryStep::give_up: {
      // Truncates to whole seconds, so a span of 90500 ms is reported as 90 s.
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(state.recovery.span()).count();
      log_view(state, std::string("the web process ") + why + " again, " + std::to_string(state.recovery.limit()) +
                          " ends within " + std::to_string(seconds) +
                          " s; the page is not loaded again and the window shows a message in its place");
      // The state lives in app.views, which only grows in this file, so the pointer is still valid
      // when the idle callback runs.
      g_idle_add(show_stopped_page, &state);
      return;
    }
  }
}

// Converts 0–255 channels to GDK's 0.0–1.0 range; for example, 128 becomes about 0.502.
GdkRGBA to_gdk(const Rgba& c) { return {c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0}; }

std::string page_address(const std::string& url) {
  // An asset path is served on the application's own origin; an absolute address is loaded as is.
  if (url.find("://") != std::string::npos) return url;
  std::string path = url;
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  return std::string(kAssetOrigin) + "/" + path;
}

void apply_window_definition(GtkWindow* window, const WindowDefinition& def) {
  gtk_window_set_title(window, def.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(def.width), static_cast<int>(def.height));
  GdkGeometry geometry{};
  int hints = 0;
  // Size hints are set only when a bound exists; a missing minimum on one axis becomes 0.
  if (def.min_width || def.min_height) {
    geometry.min_width = static_cast<int>(def.min_width.value_or(0));
    geometry.min_height = static_cast<int>(def.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (def.max_width || def.max_height) {
    // A missing maximum on one axis becomes G_MAXINT16 (32767), so bounding only the width leaves
    // the height free.
    geometry.max_width = def.max_width ? static_cast<int>(*def.max_width) : G_MAXINT16;
    geometry.max_height = def.max_height ? static_cast<int>(*def.max_height) : G_MAXINT16;
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  gtk_window_set_resizable(window, def.resizable);
  gtk_window_set_deletable(window, def.closable);
  gtk_window_set_decorated(window, def.decorations);
  gtk_window_set_skip_taskbar_hint(window, def.skip_taskbar);
  // skip_taskbar drives both the taskbar hint and the pager hint.
  gtk_window_set_skip_pager_hint(window, def.skip_taskbar);
  gtk_window_set_keep_above(window, def.always_on_top);
  gtk_window_set_keep_below(window, def.always_on_bottom);
  gtk_window_set_accept_focus(window, def.focusable);
  // The window takes focus when mapped only if it both asks for focus and can accept it.
  gtk_window_set_focus_on_map(window, def.focus && def.focusable);
  if (def.visible_on_all_workspaces) gtk_window_stick(window);
  if (def.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // Both coordinates are needed; a lone x or y is ignored.
  if (def.x && def.y) gtk_window_move(window, static_cast<int>(*def.x), static_cast<int>(*def.y));
  if (def.maximized) gtk_window_maximize(window);
  if (def.fullscreen) gtk_window_fullscreen(window);
}

// Returns the new state, owned by app.views, or nullptr with error set; on failure the partly
// built state is freed when the unique_ptr goes out of scope.
WebViewState* create_window(Application& app, const WindowDefinition& def, std::string& error) {
  auto state = std::make_unique<WebViewState>();
  state->window_label = def.label;
  state->webview_label = def.label;
  state->router = &app.router;
  state->stopped_page_text = &app.stopped_page_text;

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandlerName,
                                                                             nullptr)) {
    g_object_unref(manager);
    error = "the command bridge could not be registered";
    return nullptr;
  }
  // state.get() stays valid after the move into app.views, since moving a unique_ptr keeps the
  // pointee where it is.
  g_signal_connect(manager, "script-message-with-reply-received", G_CALLBACK(on_bridge_message), state.get());
  add_page_script(manager, bridge_page_script(app.invoke_key));
  add_page_script(manager, drag_item_page_script());
  for (const Plugin& plugin : app.plugins)
    if (!plugin.page_script.empty()) add_page_script(manager, plugin.page_script);

  WebKitSettings* settings = webkit_settings_new();
  platform::set_engine_features(settings);
  webkit_settings_set_enable_javascript(settings, !def.javascript_disabled);
  webkit_settings_set_enable_developer_extras(settings, def.devtools.value_or(false));
  if (def.user_agent) webkit_settings_set_user_agent(settings, def.user_agent->c_str());

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW,                              //
                                            "web-context", app.context,                       //
                                            "user-content-manager", manager,                  //
                                            "settings", settings,                             //
                                            "is-controlled-by-automation", automation_build(),  //
                                            nullptr));
  // The view holds its own references to the settings and the content manager, so this function's
  // references are released.
  g_object_unref(settings);
  g_object_unref(manager);
  if (view == nullptr) {
    error = "the web view could not be created";
    return nullptr;
  }
  state->view = WEBKIT_WEB_VIEW(view);
  std::optional<Rgba> background = def.background_color;
  // A colour in the window definition wins; otherwise the application colours apply, and with
  // neither the engine default is kept.
  if (!background && app.colours) background = app.colours->background;
  if (background) {
    const GdkRGBA colour = to_gdk(*background);
    webkit_web_view_set_background_color(state->view, &colour);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  state->window = window;
  // When app.colours is set, background was filled from it above unless the definition gave one,
  // so it holds a value here.
  if (app.colours) platform::set_window_colours(window, to_gdk(*background), to_gdk(app.colours->text));
  apply_window_definition(GTK_WINDOW(window), def);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), &app);
  g_signal_connect(view, "close", G_CALLBACK(on_webview_close), state.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_state_window_destroyed), state.get());
  ++app.open_windows;

  WebViewState* watched = state.get();
  // The callback captures the raw state pointer, which is valid for the same reason as the pointer
  // handed to the idle callback.
  platform::watch_web_process(state->view, [watched](platform::WebProcessEnd end) { on_web_process_end(*watched, end); });
  state->page_uri = page_address(def.url);
  webkit_web_view_load_uri(state->view, state->page_uri.c_str());
  if (def.visible) {
    gtk_widget_show_all(window);
    if (def.focus && def.focusable) gtk_window_present(GTK_WINDOW(window));
  } else {
    // A hidden window still gets its view marked visible, so showing the window later shows the
    // page.
    gtk_widget_show(view);
  }

  WebViewState* raw = state.get();
  app.views.push_back(std::move(state));
  return raw;
}

gboolean on_loop_ready(gpointer data) {
  auto* app = static_cast<Application*>(data);
  // The automation handler may already have created the windows before this idle callback runs.
  if (app->windows_created) return G_SOURCE_REMOVE;
  app->windows_created = true;
  for (const WindowDefinition& def : app->manifest.windows) {
    if (!def.create) continue;
    std::string error;
    if (create_window(*app, def, error) == nullptr) {
      std::fprintf(stderr, "Failed to setup app: %s\n", error.c_str());
      std::fflush(stderr);
      // Any window that fails to build ends the process at once with kFatalExitCode; _Exit skips
      // atexit handlers and stream flushing, hence the explicit fflush.
      std::_Exit(kFatalExitCode);
    }
  }
  // The setup hook is the default one: nothing to run.
  return G_SOURCE_REMOVE;
}

#if VYK_AUTOMATION
// Creates the windows early if the session asks before the idle callback has run, then hands it
// the first view still alive, or nullptr if none is.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* app = static_cast<Application*>(data);
  if (app->views.empty()) on_loop_ready(app);
  for (const auto& state : app->views)
    if (state->view != nullptr) return state->view;
  return nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* app = static_cast<Application*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->manifest.package.crate_name.c_str());
  const auto& v = app->manifest.package.version;
  // The manifest's package version is passed as separate major, minor and patch numbers.
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), app);
}
#endif

WebKitWebContext* create_web_context(Application& app) {
  WebKitWebsiteDataManager* data_manager = nullptr;
  // Data goes under the local data folder in a folder named by the manifest identifier, and the
  // cache in its "cache" subfolder.
  if (auto base = platform::local_data_dir()) {
    const std::string data_dir = (*base / app.manifest.identifier).string();
    const std::string cache_dir = (*base / app.manifest.identifier / "cache").string();
    data_manager = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),          //
                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  }
  // When the local data folder cannot be found, the web view keeps WebKit's default data folder.
  WebKitWebContext* context = data_manager != nullptr
                                  ? webkit_web_context_new_with_website_data_manager(data_manager)
                                  : webkit_web_context_new();
  if (data_manager != nullptr) g_object_unref(data_manager);
  // &app is passed as user data with no destroy notify, since the Application is never freed.
  webkit_web_context_register_uri_scheme(context, kAssetScheme, answer_asset_request, &app, nullptr);
#if VYK_AUTOMATION
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &app);
#endif
  return context;
}

}  // namespace

// A fresh invoke key is made per Builder; until invoke_handler replaces it, the default host
// handler answers every command with "Command <name> not found".
Builder::Builder()
    : invoke_key_(make_invoke_key()),
      handler_([](std::string_view name, const nlohmann::json&) {
        return CommandAnswer::failure("Command " + std::string(name) + " not found");
      }),
      stopped_page_text_("This window's page stopped working. Close the program and open it again.") {}

// A plugin whose command set has the same name as an earlier one replaces it in place, keeping its
// position; otherwise it is appended.
Builder& Builder::plugin(Plugin plugin) {
  for (Plugin& existing : plugins_) {
    if (existing.commands->name() == plugin.commands->name()) {
      existing = std::move(plugin);
      return *this;
    }
  }
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(HostCommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::stopped_page_text(std::string text) {
  stopped_page_text_ = std::move(text);
  return *this;
}

Builder& Builder::window_colours(Rgba background, Rgba text) {
  colours_ = WindowColours{background, text};
  return *this;
}

// Rvalue-qualified because it moves the builder's members out; it returns an error text on a
// failed precondition and otherwise exits the process instead of returning.
std::string Builder::run(AppManifest manifest) && {
  if (!manifest.authority) return "the application manifest holds no command authority";
  if (manifest.assets == nullptr) return "the application manifest holds no asset table";

  // The window shell's event loop on this thread.
  if (!gtk_init_check(nullptr, nullptr)) return "failed to initialize the window system (no display?)";

  // The application lives until the process ends.
  auto* app = new Application(std::move(manifest), invoke_key_, std::move(stopped_page_text_), colours_,
                              std::move(plugins_), std::move(handler_));

  // The built-in command sets were registered with the router; now the plugins.
  for (Plugin& plugin : app->plugins) app->router.add_set(std::move(plugin.commands));

  app->context = create_web_context(*app);
  if (app->manifest.default_window_icon) {
    const RgbaImage& icon = *app->manifest.default_window_icon;
    GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    // The pixels are read as 8-bit RGBA with alpha and a stride of width × 4; a 32×32 icon needs
    // 4096 bytes, 128 per row.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                  icon.width * 4);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(pixels);
  }

  // High priority lets window creation run as soon as gtk_main starts, ahead of default-priority
  // sources.
  g_idle_add_full(G_PRIORITY_HIGH, on_loop_ready, app, nullptr);
  gtk_main();
  std::fflush(stdout);
  std::exit(app->exit_code);
}

}  // namespace vyk
