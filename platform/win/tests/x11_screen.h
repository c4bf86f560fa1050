#pragma once
// The X display as a user meets it, for tests: a compositing manager (started when none runs,
// ended with the object), the colours on the screen, the pointer and its left button through
// XTest, and where a window is. Link dep::xtst.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/gtk/gtk_host.h"

namespace test_support {

class x11_screen {
 public:
  x11_screen() : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("no X display");
  }
  ~x11_screen() {
    if (compositor_ > 0) {
      kill(compositor_, SIGTERM);
      waitpid(compositor_, nullptr, 0);
    }
    XCloseDisplay(display_);
  }
  x11_screen(const x11_screen&) = delete;
  x11_screen& operator=(const x11_screen&) = delete;

  Display* display() const { return display_; }

  // Blending needs a compositing manager; one that runs already is used. False when none came up.
  bool start_compositor() {
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
    const Atom owner_atom = XInternAtom(display_, selection.c_str(), False);
    auto running = [&] { return XGetSelectionOwner(display_, owner_atom) != None; };
    if (running()) return true;
    char name[] = "xcompmgr";
    char* argv[] = {name, nullptr};
    if (posix_spawnp(&compositor_, "xcompmgr", nullptr, nullptr, argv, environ) != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!running()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // The screen's colour at a point, 0xRRGGBB.
  unsigned long pixel(int x, int y) const {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return ~0ul;
    const unsigned long colour = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return colour;
  }

  void move_pointer(int x, int y) const {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XFlush(display_);
  }
  void press_left(bool down) const {
    XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
    XFlush(display_);
  }

  // A client message about `window` to the root window, as pagers and taskbars ask things of the
  // window manager.
  void ask_window_manager(Window window, const char* message_type, std::initializer_list<long> data) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, message_type, False);
    event.xclient.format = 32;
    int at = 0;
    for (long item : data) event.xclient.data.l[at++] = item;
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display_);
  }

  // The 32-bit items of a property of a window.
  std::vector<long> property(Window window, const char* name, Atom type) const {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    std::vector<long> items;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, 1 << 16, False, type, &actual,
                           &format, &count, &left, &data) == Success &&
        format == 32) {
      items.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    }
    if (data) XFree(data);
    return items;
  }

  // The managed windows, bottom first, as the window manager stacks them.
  std::vector<long> stacking() const { return property(DefaultRootWindow(display_), "_NET_CLIENT_LIST_STACKING", XA_WINDOW); }

  // Whether the window's _NET_WM_STATE holds `state`.
  bool has_state(Window window, const char* state) const {
    const Atom wanted = XInternAtom(display_, state, False);
    for (long item : property(window, "_NET_WM_STATE", XA_ATOM)) {
      if (static_cast<Atom>(item) == wanted) return true;
    }
    return false;
  }

  struct placement {
    int x, y;
    unsigned width, height;
    bool viewable;
  };
  // The window's parent (None when it does not exist).
  Window parent_of(Window window) const {
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, window, &root, &parent, &children, &count)) return None;
    if (children) XFree(children);
    return parent;
  }

  // The window's place on the screen and whether it is mapped and viewable; empty once the
  // window no longer exists.
  std::optional<placement> placement_of(Window window) const {
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XWindowAttributes attributes{};
    int x = 0;
    int y = 0;
    Window child = None;
    const bool exists = XGetWindowAttributes(display_, window, &attributes) &&
                        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    XSync(display_, False);
    XSetErrorHandler(previous);
    if (!exists) return std::nullopt;
    return placement{x, y, static_cast<unsigned>(attributes.width), static_cast<unsigned>(attributes.height),
                     attributes.map_state == IsViewable};
  }
  // Whether the window exists and is viewable.
  bool is_viewable(Window window) const {
    const auto place = placement_of(window);
    return place && place->viewable;
  }

 private:
  Display* display_;
  pid_t compositor_ = -1;
};

// The X window that shows a window of the layer.
inline Window x_window_of(HWND window) {
  return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(win::gtk_window_of(window))));
}

// Whether a window of the layer has its X window and the display shows it.
inline bool is_shown(const x11_screen& screen, HWND window) {
  return win::gtk_window_of(window) && screen.is_viewable(x_window_of(window));
}

// The window manager's frame around `window`: its ancestor that is a child of the root (the window
// itself while it is not framed).
inline Window x_frame_of(Display* display, Window window) {
  for (;;) {
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return window;
    if (children) XFree(children);
    if (parent == root || parent == None) return window;
    window = parent;
  }
}

}  // namespace test_support
