// The end of a web view's web process, as the engine reports it.
#pragma once

#include <functional>

typedef struct _WebKitWebView WebKitWebView;

namespace vyk::platform {

// Why the web process behind a web view ended.
enum class WebProcessEnd {
  crashed,                // it died on its own (a fault, a signal from outside)
  exceeded_memory_limit,  // the engine ended it for using too much memory
  ended_by_program,       // this program asked for it
};

// Calls `on_end` each time the web process behind `view` ends while the view still lives; the web view
// then shows nothing until a page is loaded again, which starts a new web process.
void watch_web_process(WebKitWebView* view, std::function<void(WebProcessEnd)> on_end);

}  // namespace vyk::platform
