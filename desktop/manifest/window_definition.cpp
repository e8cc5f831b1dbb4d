/*
 * Gives the main window its product-name title, a 1200 by 800 size and an 800 by 600 minimum over
 * the struct defaults.
 */
#include "manifest/window_definition.h"

namespace vyk {

WindowDefinition make_main_window_definition(const std::string& product_name) {
  WindowDefinition window;
  window.label = "main";
  window.url = "index.html";
  window.title = product_name;
  window.width = 1200.0;
  window.height = 800.0;
  window.min_width = 800.0;
  window.min_height = 600.0;
  return window;
}

}  // namespace vyk
