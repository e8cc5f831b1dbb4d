/*
 * Reads columns of a window over and over for a while and reports, for each reading, the tallest band
 * in which every column holds one colour (a list's background, where no row is drawn): what the
 * screen showed, whatever the page believed it drew. The columns are one pixel wide, from TOP down
 * HEIGHT pixels, at each X given (chosen to cross every kind of row), so a reading costs little.
 *
 *   vyk-blank-bands WINDOW RRGGBB TOP HEIGHT MILLISECONDS X...
 *
 * Prints one line: {"bands": [tallest band of each reading, in px, ...], "readings": N}. DISPLAY names
 * the display. One reading is started every 8 ms at most. The server is grabbed while the columns of
 * one reading are read, so that they all come from one frame: columns read across a frame's
 * presentation would join the background of two frames into a band that neither showed.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static int near(unsigned long pixel, int r, int g, int b) {
  int pr = (pixel >> 16) & 0xff, pg = (pixel >> 8) & 0xff, pb = pixel & 0xff;
  return abs(pr - r) <= 6 && abs(pg - g) <= 6 && abs(pb - b) <= 6;
}

int main(int argc, char **argv) {
  if (argc < 7) {
    fprintf(stderr, "usage: %s WINDOW RRGGBB TOP HEIGHT MILLISECONDS X...\n", argv[0]);
    return 2;
  }
  Window window = (Window)strtoul(argv[1], NULL, 0);
  unsigned long colour = strtoul(argv[2], NULL, 16);
  int r = (colour >> 16) & 0xff, g = (colour >> 8) & 0xff, b = colour & 0xff;
  int y = atoi(argv[3]), height = atoi(argv[4]);
  double until = now_ms() + atof(argv[5]);
  int columns = argc - 6;
  Display *display = XOpenDisplay(NULL);
  char *blank = calloc((size_t)(height > 0 ? height : 1), 1);
  if (display == NULL || blank == NULL || height <= 0) {
    fprintf(stderr, "no display or an empty column\n");
    return 1;
  }
  printf("{\"bands\": [");
  int readings = 0;
  while (now_ms() < until) {
    double started = now_ms();
    for (int row = 0; row < height; row++) blank[row] = 1;
    XGrabServer(display);
    for (int column = 0; column < columns; column++) {
      XImage *image = XGetImage(display, window, atoi(argv[6 + column]), y, 1, (unsigned)height, AllPlanes, ZPixmap);
      if (image == NULL) {
        fprintf(stderr, "the window cannot be read\n");
        return 1;
      }
      for (int row = 0; row < height; row++) blank[row] &= near(XGetPixel(image, 0, row), r, g, b);
      XDestroyImage(image);
    }
    XUngrabServer(display);
    XFlush(display);
    int tallest = 0, run = 0;
    for (int row = 0; row < height; row++) {
      run = blank[row] ? run + 1 : 0;
      if (run > tallest) tallest = run;
    }
    printf("%s%d", readings == 0 ? "" : ", ", tallest);
    readings++;
    double spent = now_ms() - started;
    if (spent < 8) usleep((useconds_t)((8 - spent) * 1000));
  }
  printf("], \"readings\": %d}\n", readings);
  free(blank);
  XCloseDisplay(display);
  return 0;
}
