/*
 * Reads a rectangle of a window over and over for a while and reports, for each reading, the tallest
 * band of the rectangle whose pixel rows all hold one colour (a list's background, where no row is
 * drawn): what the screen showed, whatever the page believed it drew.
 *
 *   vyk-blank-bands WINDOW RRGGBB X Y WIDTH HEIGHT MILLISECONDS
 *
 * Prints one line: {"readings": N, "bands": [tallest band of each reading, in px, ...]}. DISPLAY names
 * the display. Each reading takes a few milliseconds; one is started every 8 ms at most.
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
  if (argc != 8) {
    fprintf(stderr, "usage: %s WINDOW RRGGBB X Y WIDTH HEIGHT MILLISECONDS\n", argv[0]);
    return 2;
  }
  Window window = (Window)strtoul(argv[1], NULL, 0);
  unsigned long colour = strtoul(argv[2], NULL, 16);
  int r = (colour >> 16) & 0xff, g = (colour >> 8) & 0xff, b = colour & 0xff;
  int x = atoi(argv[3]), y = atoi(argv[4]), width = atoi(argv[5]), height = atoi(argv[6]);
  double until = now_ms() + atof(argv[7]);
  Display *display = XOpenDisplay(NULL);
  if (display == NULL || width <= 0 || height <= 0) {
    fprintf(stderr, "no display or an empty rectangle\n");
    return 1;
  }
  printf("{\"bands\": [");
  int readings = 0;
  while (now_ms() < until) {
    double started = now_ms();
    XImage *image = XGetImage(display, window, x, y, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
    if (image == NULL) break;
    int tallest = 0, run = 0;
    for (int row = 0; row < height; row++) {
      int blank = 1;
      for (int column = 0; column < width && blank; column++) blank = near(XGetPixel(image, column, row), r, g, b);
      run = blank ? run + 1 : 0;
      if (run > tallest) tallest = run;
    }
    XDestroyImage(image);
    printf("%s%d", readings == 0 ? "" : ", ", tallest);
    readings++;
    double spent = now_ms() - started;
    if (spent < 8) usleep((useconds_t)((8 - spent) * 1000));
  }
  printf("], \"readings\": %d}\n", readings);
  XCloseDisplay(display);
  return 0;
}
