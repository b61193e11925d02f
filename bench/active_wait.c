/* Waits until the window manager makes a given X window the active one, and prints the moment
 * (CLOCK_MONOTONIC, seconds) on standard output.
 *
 *   active_wait WINDOW_ID TIMEOUT_MS
 *
 * Prints "ready" once it listens, so that the caller can start what it times; then one line with
 * the time, or "timeout". Exit status 0 when the window became active, 1 on timeout, 2 on error. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static Window active_window(Display *dpy, Window root, Atom active) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char *data = NULL;
  Window w = None;
  if (XGetWindowProperty(dpy, root, active, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
          Success &&
      data && count == 1 && format == 32)
    w = (Window)((unsigned long *)data)[0];
  if (data) XFree(data);
  return w;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s WINDOW_ID TIMEOUT_MS\n", argv[0]);
    return 2;
  }
  const Window target = (Window)strtoul(argv[1], NULL, 0);
  const double deadline = now() + atof(argv[2]) / 1000.0;
  Display *dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "active_wait: cannot open the display\n");
    return 2;
  }
  Window root = DefaultRootWindow(dpy);
  Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  XSelectInput(dpy, root, PropertyChangeMask);
  XSync(dpy, False);
  if (active_window(dpy, root, active) == target) {
    printf("ready\n%.6f\n", now());
    return 0;
  }
  printf("ready\n");
  fflush(stdout);

  struct pollfd pfd = {ConnectionNumber(dpy), POLLIN, 0};
  for (;;) {
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == PropertyNotify && ev.xproperty.atom == active && active_window(dpy, root, active) == target) {
        printf("%.6f\n", now());
        return 0;
      }
    }
    const double left = deadline - now();
    if (left <= 0) break;
    poll(&pfd, 1, (int)(left * 1000) + 1);
  }
  printf("timeout\n");
  return 1;
}
