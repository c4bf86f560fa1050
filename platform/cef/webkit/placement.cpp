#include "platform/cef/webkit/placement.h"

#include <string>

#include "platform/cef/webkit/offscreen.h"
#include "platform/win/gtk/gtk_host.h"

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

}  // namespace cef_webkit
