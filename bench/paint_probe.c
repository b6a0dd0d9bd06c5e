/* Watches the screen from outside: prints "paint MS" once the middle of the
 * screen shows the boot card (many colours where a blank window has one),
 * MS counted from the CLOCK_MONOTONIC time given in microseconds ("-": now).
 *
 *   paint_probe START_US|- [TIMEOUT_S]     (DISPLAY set) */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static long long now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

/* Distinct colours in the image, counted up to `cap`. */
static int colours(XImage *img, int cap) {
  unsigned long seen[256];
  int n = 0;
  for (int y = 0; y < img->height; y += 2) {
    for (int x = 0; x < img->width; x += 2) {
      unsigned long p = XGetPixel(img, x, y);
      int found = 0;
      for (int i = 0; i < n; i++)
        if (seen[i] == p) {
          found = 1;
          break;
        }
      if (!found) {
        seen[n++] = p;
        if (n >= cap) return n;
      }
    }
  }
  return n;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fputs("usage: paint_probe START_US|- [TIMEOUT_S]\n", stderr);
    return 2;
  }
  long long start = strcmp(argv[1], "-") == 0 ? now_us() : atoll(argv[1]);
  double timeout = argc > 2 ? atof(argv[2]) : 30;
  Display *d = XOpenDisplay(NULL);
  if (!d) return 1;
  Window root = DefaultRootWindow(d);
  int w = DisplayWidth(d, DefaultScreen(d)), h = DisplayHeight(d, DefaultScreen(d));
  /* The card's logo and heading sit at the middle of the centred window. */
  int cw = 240, ch = 240;
  while ((now_us() - start) / 1e6 < timeout) {
    XImage *img = XGetImage(d, root, (w - cw) / 2, (h - ch) / 2 - 60, cw, ch, AllPlanes, ZPixmap);
    if (img) {
      int n = colours(img, 40);
      XDestroyImage(img);
      if (n >= 40) {
        printf("paint %.1f\n", (now_us() - start) / 1000.0);
        return 0;
      }
    }
    usleep(2000);
  }
  puts("paint timeout");
  return 1;
}
