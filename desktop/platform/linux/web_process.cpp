/*
 * Connects a web view's termination signal to a heap-held std::function, translating the engine's
 * reason into WebProcessEnd before calling it.
 */
#include "platform/linux/web_process.h"

#include <webkit2/webkit2.h>

#include <utility>

namespace vyk::platform {
namespace {

using Handler = std::function<void(WebProcessEnd)>;

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  // A reason not listed below keeps this default, crashed.
  WebProcessEnd end = WebProcessEnd::crashed;
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: end = WebProcessEnd::crashed; break;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: end = WebProcessEnd::exceeded_memory_limit; break;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: end = WebProcessEnd::ended_by_program; break;
  }
  (*static_cast<Handler*>(data))(end);
}

// Given to the connection as its destroy notify, so GLib deletes the handler when the connection
// goes away, for example when the view is finalized.
void free_handler(gpointer data, GClosure*) { delete static_cast<Handler*>(data); }

}  // namespace

void watch_web_process(WebKitWebView* view, std::function<void(WebProcessEnd)> on_end) {
  g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                        new Handler(std::move(on_end)), free_handler, GConnectFlags{});
}

}  // namespace vyk::platform
