/*
 * Builds a one-rule style sheet from two colours and attaches it to the window's style context at
 * application priority, above the theme's.
 */
#include "platform/linux/window_colours.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace vyk::platform {

void set_window_colours(GtkWidget* window, const GdkRGBA& background, const GdkRGBA& text) {
  const auto css_colour = [](const GdkRGBA& colour) {
    // gdk_rgba_to_string returns a newly allocated string, which is copied and then freed with
    // g_free.
    const std::unique_ptr<gchar, decltype(&g_free)> written(gdk_rgba_to_string(&colour), g_free);
    return std::string(written.get());
  };
  // The text colour is inherited by the window's children; the background is the window's own.
  const std::string css = "window { background-color: " + css_colour(background) + "; color: " + css_colour(text) + "; }";
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference to the provider, so dropping ours leaves the rule in
  // effect.
  g_object_unref(provider);
}

}  // namespace vyk::platform
