#include "platform/cef/webkit/placement.h"

#include <algorithm>
#include <optional>
#include <string>

#include "platform/cef/webkit/engine.h"
#include "platform/cef/webkit/offscreen.h"
#include "platform/win/fit_rect.h"
#include "platform/win/gtk/gtk_host.h"
#include "platform/win/monitors.h"

namespace cef_webkit {
namespace {

constexpr wchar_t browser_window_class[] = L"CefBrowserWindow";
constexpr int default_width = 800;
constexpr int default_height = 600;

void register_window_class() {
  static const bool registered = [] {
    WNDCLASSEXW window_class;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.lpszClassName = browser_window_class;
    return RegisterClassExW(&window_class) != 0;
  }();
  (void)registered;
}

int width_of(const CefWindowInfo& info) { return info.width > 0 ? info.width : default_width; }
int height_of(const CefWindowInfo& info) { return info.height > 0 ? info.height : default_height; }

// A windowless view starts at the size of the window it draws for, which its render handler
// gives once it knows the browser: the engine then never sets up the view at a size it leaves
// at once (that resize cost the GUI thread some 75 ms as the first page started to load).
CefSize windowless_size(const CefWindowInfo& info) {
  RECT client{};
  if (info.width <= 0 && info.height <= 0 && info.parent_window && GetClientRect(info.parent_window, &client) &&
      client.right > client.left && client.bottom > client.top)
    return {client.right - client.left, client.bottom - client.top};
  return {width_of(info), height_of(info)};
}

}  // namespace

void place_view(ui_browser& browser, WebKitWebView* view, const CefWindowInfo& info, const CefBrowserSettings& settings) {
  ui_host& host = *browser.host();
  if (info.windowless_rendering_enabled) {
    host.windowless = true;
    host.window = info.parent_window;
    host.offscreen = std::make_unique<offscreen_view>(browser, view, info.transparent_painting_enabled != 0,
                                                     windowless_size(info), settings.windowless_frame_rate);
    return;
  }
  register_window_class();
  const bool child = info.parent_window && (info.style & WS_CHILD);
  const DWORD style = child ? static_cast<DWORD>(info.style) : (WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  const std::wstring title(info.window_name.ToString().begin(), info.window_name.ToString().end());
  host.window = CreateWindowExW(0, browser_window_class, title.c_str(), style, info.x, info.y, width_of(info),
                                height_of(info), info.parent_window, nullptr, nullptr, nullptr);
  host.owns_window = true;
  win::host_widget(host.window, GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
}

RECT popup_rect(const RECT& current, const GdkRectangle& asked, const RECT& work_area, const RECT& frame) {
  // The page's area within the work area less the frame around it.
  const RECT area{work_area.left + frame.left, work_area.top + frame.top, work_area.right - frame.right,
                  work_area.bottom - frame.bottom};
  const bool place_asked = asked.x != 0 || asked.y != 0;
  return win::fit_within(place_asked ? asked.x : current.left, place_asked ? asked.y : current.top,
                         asked.width > 0 ? asked.width : current.right - current.left,
                         asked.height > 0 ? asked.height : current.bottom - current.top, area);
}

namespace {

// The window manager's frame around a top-level window: the width of each of its sides, as the
// window's _NET_FRAME_EXTENTS (GDK reads them) tell; none while the window has no frame (yet).
RECT frame_of(HWND window) {
  GtkWindow* top = win::gtk_window_of(window);
  GdkWindow* surface = top ? gtk_widget_get_window(GTK_WIDGET(top)) : nullptr;
  if (!surface) return {};
  GdkRectangle frame{};
  gdk_window_get_frame_extents(surface, &frame);
  int x = 0;
  int y = 0;
  gdk_window_get_origin(surface, &x, &y);
  const int right = x + gdk_window_get_width(surface);
  const int bottom = y + gdk_window_get_height(surface);
  return {std::max(x - frame.x, 0), std::max(y - frame.y, 0), std::max(frame.x + frame.width - right, 0),
          std::max(frame.y + frame.height - bottom, 0)};
}

bool has_frame(const RECT& frame) { return frame.left > 0 || frame.top > 0 || frame.right > 0 || frame.bottom > 0; }

// Where the window went; nullopt when it was not placed.
std::optional<RECT> place_within_work_area(HWND window, const GdkRectangle& asked) {
  RECT current{};
  RECT work_area{};
  if (!GetWindowRect(window, &current) || !SystemParametersInfoW(SPI_GETWORKAREA, 0, &work_area, 0))
    return std::nullopt;
  const RECT placed = popup_rect(current, asked, work_area, frame_of(window));
  SetWindowPos(window, nullptr, placed.left, placed.top, placed.right - placed.left, placed.bottom - placed.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  return placed;
}

// A line when the page asked for more than its pop-up got, or for another place.
void log_clipped(const GdkRectangle& asked, const RECT& placed) {
  const bool narrower = asked.width > 0 && asked.width > placed.right - placed.left;
  const bool lower = asked.height > 0 && asked.height > placed.bottom - placed.top;
  const bool moved = (asked.x != 0 || asked.y != 0) && (asked.x != placed.left || asked.y != placed.top);
  if (!narrower && !lower && !moved) return;
  g_log(log_domain, G_LOG_LEVEL_WARNING, "pop-up asked for %d*%d at %d,%d: given %ld*%ld at %ld,%ld within the work area",
        asked.width, asked.height, asked.x, asked.y, static_cast<long>(placed.right - placed.left),
        static_cast<long>(placed.bottom - placed.top), static_cast<long>(placed.left), static_cast<long>(placed.top));
}

struct asked_place {
  HWND window;
  GdkRectangle asked;
};

// The window manager has framed the window: the place is taken again with its frame.
gboolean place_again_when_framed(GtkWidget* top, GdkEvent*, gpointer data) {
  const asked_place place = *static_cast<asked_place*>(data);
  g_signal_handlers_disconnect_by_func(top, reinterpret_cast<gpointer>(place_again_when_framed), data);  // frees data
  if (IsWindow(place.window)) place_within_work_area(place.window, place.asked);
  return FALSE;
}

}  // namespace

void place_popup(ui_browser& browser, WebKitWebView* view) {
  ui_host& host = *browser.host();
  if (!host.owns_window || !host.window) return;
  GdkRectangle asked{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &asked);
  if (asked.x == 0 && asked.y == 0 && asked.width <= 0 && asked.height <= 0) return;
  if (const std::optional<RECT> placed = place_within_work_area(host.window, asked)) log_clipped(asked, *placed);
  // A window not mapped yet has no frame: its place is taken again once it has one.
  GtkWindow* top = win::gtk_window_of(host.window);
  if (top && gtk_window_get_decorated(top) && !has_frame(frame_of(host.window))) {
    g_signal_connect_data(top, "map-event", G_CALLBACK(place_again_when_framed), new asked_place{host.window, asked},
                          [](gpointer data, GClosure*) { delete static_cast<asked_place*>(data); }, GConnectFlags{});
  }
}

}  // namespace cef_webkit
