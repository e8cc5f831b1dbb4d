/*
 * Reads whole-height columns of a window over and over for a while and reports the colours the screen
 * showed there: how many readings were of one colour alone (an empty frame, by its colour), and, of the
 * last reading, the pixels of each colour and the columns that hold anything besides its most common
 * colour (where text or pictures are). The columns are one pixel wide, at each X given.
 *
 *   vyk-window-colours WINDOW MILLISECONDS X...
 *
 * Prints one line: {"readings": N, "plain": {"RRGGBB": readings, ...}, "colours": {"RRGGBB": pixels,
 * ...}, "inked": [X, ...]}. Colours within 6 of each other per channel count as one. DISPLAY names the
 * display. One reading is started every 8 ms at most, and at least one is made.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#define MAX_COLOURS 256

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static int near(unsigned long a, unsigned long b) {
  for (int shift = 0; shift <= 16; shift += 8) {
    if (abs((int)((a >> shift) & 0xff) - (int)((b >> shift) & 0xff)) > 6) return 0;
  }
  return 1;
}

/* Colours counted by closeness: the first one seen stands for those near it. */
struct tally {
  unsigned long colour[MAX_COLOURS];
  long count[MAX_COLOURS];
  int size;
  long others; /* pixels of colours beyond MAX_COLOURS */
};

static void count(struct tally *t, unsigned long colour, long n) {
  for (int i = 0; i < t->size; i++) {
    if (near(t->colour[i], colour)) {
      t->count[i] += n;
      return;
    }
  }
  if (t->size == MAX_COLOURS) {
    t->others += n;
    return;
  }
  t->colour[t->size] = colour;
  t->count[t->size++] = n;
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s WINDOW MILLISECONDS X...\n", argv[0]);
    return 2;
  }
  Window window = (Window)strtoul(argv[1], NULL, 0);
  double until = now_ms() + atof(argv[2]);
  int columns = argc - 3;
  Display *display = XOpenDisplay(NULL);
  XWindowAttributes attributes;
  if (display == NULL || !XGetWindowAttributes(display, window, &attributes) || attributes.height <= 0) {
    fprintf(stderr, "no display or no such window\n");
    return 1;
  }
  int height = attributes.height;
  unsigned long *last = calloc((size_t)height * (size_t)columns, sizeof *last);
  struct tally plain = {0};
  if (last == NULL) return 1;
  int readings = 0;
  do {
    double started = now_ms();
    int one_colour = 1;
    for (int column = 0; column < columns; column++) {
      XImage *image = XGetImage(display, window, atoi(argv[3 + column]), 0, 1, (unsigned)height, AllPlanes, ZPixmap);
      if (image == NULL) {
        fprintf(stderr, "the window cannot be read\n");
        return 1;
      }
      for (int row = 0; row < height; row++) {
        unsigned long pixel = XGetPixel(image, 0, row) & 0xffffff;
        last[column * height + row] = pixel;
        one_colour &= near(pixel, last[0]);
      }
      XDestroyImage(image);
    }
    if (one_colour) count(&plain, last[0], 1);
    readings++;
    double spent = now_ms() - started;
    if (spent < 8) usleep((useconds_t)((8 - spent) * 1000));
  } while (now_ms() < until);

  struct tally colours = {0};
  for (long i = 0; i < (long)height * columns; i++) count(&colours, last[i], 1);
  int most = 0;
  for (int i = 1; i < colours.size; i++)
    if (colours.count[i] > colours.count[most]) most = i;

  printf("{\"readings\": %d, \"plain\": {", readings);
  for (int i = 0; i < plain.size; i++) printf("%s\"%06lx\": %ld", i ? ", " : "", plain.colour[i], plain.count[i]);
  printf("}, \"colours\": {");
  for (int i = 0; i < colours.size; i++) printf("%s\"%06lx\": %ld", i ? ", " : "", colours.colour[i], colours.count[i]);
  printf("}, \"inked\": [");
  int listed = 0;
  for (int column = 0; column < columns; column++) {
    int inked = 0;
    for (int row = 0; row < height && !inked; row++) inked = !near(last[column * height + row], colours.colour[most]);
    if (inked) printf("%s%s", listed++ ? ", " : "", argv[3 + column]);
  }
  printf("]}\n");
  free(last);
  XCloseDisplay(display);
  return 0;
}
