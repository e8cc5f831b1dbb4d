/* Saves what an X11 window shows as a PNG file (for the end-to-end tests' screenshots of a window whose
 * page is gone, which WebDriver cannot take). Usage: vyk-window-shot WINDOW_ID FILE.png */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s WINDOW_ID FILE.png\n", argv[0]);
    return 2;
  }
  char* end = NULL;
  const unsigned long xid = strtoul(argv[1], &end, 0);
  if (end == argv[1] || *end != '\0') {
    fprintf(stderr, "not a window id: %s\n", argv[1]);
    return 2;
  }
  if (!gtk_init_check(NULL, NULL)) {
    fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  GdkWindow* window = gdk_x11_window_foreign_new_for_display(gdk_display_get_default(), (Window)xid);
  if (window == NULL) {
    fprintf(stderr, "no such window: %s\n", argv[1]);
    return 1;
  }
  GdkPixbuf* picture =
      gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
  if (picture == NULL) {
    fprintf(stderr, "the window's picture could not be read\n");
    return 1;
  }
  GError* error = NULL;
  if (!gdk_pixbuf_save(picture, argv[2], "png", &error, NULL)) {
    fprintf(stderr, "%s\n", error->message);
    return 1;
  }
  return 0;
}
