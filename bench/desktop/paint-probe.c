/*
 * Start-up probe of the desktop benchmark: starts a program on an X display and times, from just
 * before exec, until its login screen is painted: the moment a region of the screen first holds at
 * least MIN_PIXELS pixels of the login button's colour. Reading the screen works the same for every
 * program (our executable, a bare WebKitGTK window, chromium), whatever serves its page. The region
 * is kept small (a strip across the button) so that reading it every 5 ms costs the X server,
 * which the measured program also needs, next to nothing.
 *
 *   paint-probe RRGGBB MIN_PIXELS TIMEOUT_SECONDS X Y WIDTH HEIGHT -- program [arguments...]
 *
 * Prints one line {"pid": P, "painted_ms": T} once painted (or {"pid": P, "error": "..."}), then keeps
 * the program running until a line arrives on standard input (or input ends), so that the caller can
 * read its memory; then stops the program's process group (SIGTERM, SIGKILL after 5 s).
 * DISPLAY names the display. PAINT_PROBE_TRACE=1 prints, twice a second, what the screen holds.
 */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static void stop_group(pid_t pid) {
  kill(-pid, SIGTERM);
  for (int i = 0; i < 500; i++) {
    if (waitpid(pid, NULL, WNOHANG) == pid) break;
    usleep(10000);
  }
  kill(-pid, SIGKILL);
  waitpid(pid, NULL, WNOHANG);
}

static int close_to(unsigned value, unsigned want) {
  return (value > want ? value - want : want - value) <= 2;
}

int main(int argc, char **argv) {
  if (argc < 10 || strcmp(argv[8], "--") != 0) {
    fprintf(stderr, "usage: paint-probe RRGGBB MIN_PIXELS TIMEOUT_SECONDS X Y WIDTH HEIGHT -- program [arguments...]\n");
    return 2;
  }
  char **command = argv + 9;
  const unsigned long colour = strtoul(argv[1], NULL, 16);
  const unsigned want_r = (colour >> 16) & 0xff, want_g = (colour >> 8) & 0xff, want_b = colour & 0xff;
  const long min_pixels = strtol(argv[2], NULL, 10);
  const double timeout_ms = strtod(argv[3], NULL) * 1000.0;

  Display *display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "paint-probe: cannot open the display %s\n", getenv("DISPLAY") ? getenv("DISPLAY") : "(unset)");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const int left = atoi(argv[4]), top = atoi(argv[5]), width = atoi(argv[6]), height = atoi(argv[7]);
  if (left < 0 || top < 0 || width <= 0 || height <= 0 || left + width > DisplayWidth(display, screen) ||
      top + height > DisplayHeight(display, screen)) {
    fprintf(stderr, "paint-probe: the region is not inside the screen\n");
    return 2;
  }
  if (!XShmQueryExtension(display)) {
    fprintf(stderr, "paint-probe: the X server has no MIT-SHM\n");
    return 1;
  }
  XShmSegmentInfo shm;
  XImage *image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap, NULL,
                                  &shm, width, height);
  shm.shmid = shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * image->height, IPC_CREAT | 0600);
  shm.shmaddr = image->data = shmat(shm.shmid, NULL, 0);
  shm.readOnly = False;
  XShmAttach(display, &shm);
  XSync(display, False);
  shmctl(shm.shmid, IPC_RMID, NULL);

  const double start = now_ms();
  const pid_t pid = fork();
  if (pid < 0) {
    perror("paint-probe: fork");
    return 1;
  }
  if (pid == 0) {
    setpgid(0, 0);
    execvp(command[0], command);
    fprintf(stderr, "paint-probe: cannot start %s: %s\n", command[0], strerror(errno));
    _exit(127);
  }
  setpgid(pid, pid);

  double painted = -1;
  const char *error = NULL;
  while (painted < 0 && !error) {
    if (waitpid(pid, NULL, WNOHANG) == pid) {
      error = "the program exited before its login screen was painted";
      break;
    }
    if (now_ms() - start > timeout_ms) {
      error = "the login screen was not painted in time";
      break;
    }
    if (XShmGetImage(display, root, image, left, top, AllPlanes)) {
      long matching = 0;
      for (int y = 0; y < height && matching < min_pixels; y++) {
        const unsigned char *row = (const unsigned char *)image->data + (size_t)y * image->bytes_per_line;
        for (int x = 0; x < width; x++) {
          const unsigned char *p = row + x * 4; /* 32 bits per pixel, blue first (little-endian 0xRRGGBB) */
          if (close_to(p[2], want_r) && close_to(p[1], want_g) && close_to(p[0], want_b)) matching++;
        }
      }
      if (matching >= min_pixels) painted = now_ms() - start;
      if (getenv("PAINT_PROBE_TRACE")) {
        static double last = 0;
        if (now_ms() - last > 500) {
          last = now_ms();
          long bg = 0, nonblack = 0;
          for (int i = 0; i < width * height; i++) {
            const unsigned char *p = (const unsigned char *)image->data + (size_t)i * 4;
            if (p[0] || p[1] || p[2]) nonblack++;
            if (p[2] == 0x0f && p[1] == 0x17 && p[0] == 0x2a) bg++;
          }
          fprintf(stderr, "%.0f ms: %ld matching, %ld background, %ld not black\n", now_ms() - start, matching, bg, nonblack);
        }
      }
    }
    if (painted < 0) usleep(5000);
  }
  if (error) {
    printf("{\"pid\": %d, \"error\": \"%s\"}\n", (int)pid, error);
  } else {
    printf("{\"pid\": %d, \"painted_ms\": %.1f}\n", (int)pid, painted);
  }
  fflush(stdout);
  if (!error) {
    char line[64];
    (void)!fgets(line, sizeof line, stdin);
  }
  stop_group(pid);
  XShmDetach(display, &shm);
  shmdt(shm.shmaddr);
  XCloseDisplay(display);
  return error ? 1 : 0;
}
