// The window manager's close request, sent with Xlib directly: no command-line tool sends a
// client message, and without a window manager nothing else would ask the window to close.
// Kept apart from the other helpers because Xlib's headers define macros (None, Status, ...)
// that must not reach other code.
#include "engine/testing/window/XDisplay.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace keel::testing {
namespace {

// Xlib's own handler ends the process on an error (a window that went away): note it instead.
bool gFailed = false;
int NoteError(Display*, XErrorEvent*) {
  gFailed = true;
  return 0;
}

}  // namespace

bool XDisplay::RequestClose(const std::string& window) const {
  Display* dpy = XOpenDisplay(name_.c_str());
  if (!dpy) return false;
  gFailed = false;
  XErrorHandler previous = XSetErrorHandler(&NoteError);
  const ::Window win = std::strtoul(window.c_str(), nullptr, 10);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = win;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  const Status sent = XSendEvent(dpy, win, False, NoEventMask, &ev);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  XSetErrorHandler(previous);
  return sent != 0 && !gFailed;
}

}  // namespace keel::testing
