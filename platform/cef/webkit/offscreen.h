// Windowless browsers: the view lies in an off-screen window that draws into memory. Each
// frame the window draws goes to the client's render handler (OnPaint, premultiplied BGRA);
// with a frame rate, frames are instead snapshots of the whole view, taken at once when the
// view is shown and then at that rate. A hidden view draws and paints nothing. Input arrives as GDK
// events made from the host's Send* calls. GUI thread only.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/cef/webkit/browser.h"

namespace cef_webkit {

class offscreen_view {
 public:
  // The view has the size GetViewRect gives, or `size` while the render handler gives none.
  // A frame rate of 0 paints what the view draws, as it draws it.
  offscreen_view(ui_browser& browser, WebKitWebView* view, bool transparent, CefSize size, int frame_rate);
  ~offscreen_view();
  offscreen_view(const offscreen_view&) = delete;
  offscreen_view& operator=(const offscreen_view&) = delete;

  // Takes the size the render handler's GetViewRect gives; keeps the size when it gives none.
  void resize();

  void send_key(const CefKeyEvent& event);
  void send_click(const CefMouseEvent& event, cef_mouse_button_type_t button, bool mouse_up);
  void send_move(const CefMouseEvent& event, bool mouse_leave);
  void send_wheel(const CefMouseEvent& event, int delta_x, int delta_y);
  void send_focus(bool focus);
  void send_capture_lost();
  void set_cursor_change_disabled(bool disabled) { cursor_change_disabled_ = disabled; }
  void set_hidden(bool hidden);

 private:
  static gboolean on_damage(GtkWidget*, GdkEventExpose* event, offscreen_view* self);
  static gboolean paint_now(offscreen_view* self);
  void clear_dirty();
  void cancel_paint();
  static gboolean snapshot_tick(offscreen_view* self);
  static void on_snapshot(GObject* view, GAsyncResult* result, gpointer self);
  void start_snapshots();
  void take_snapshot();
  void stop_snapshots();
  void paint_snapshot(cairo_surface_t* snapshot);
  static void on_cursor(GdkWindow* window, GParamSpec*, offscreen_view* self);
  static gboolean on_option_menu(WebKitWebView*, WebKitOptionMenu* menu, GdkEvent*, GdkRectangle* rect,
                                 offscreen_view* self);
  static void on_option_menu_closed(WebKitOptionMenu* menu, offscreen_view* self);
  // Closes the drop-down the page has open, if any.
  void close_option_menu();

  CefRefPtr<CefRenderHandler> render_handler() const;
  GdkWindow* view_window() const { return gtk_widget_get_window(GTK_WIDGET(view_)); }
  GdkWindow* top_window() const { return gtk_widget_get_window(window_); }

  ui_browser& browser_;
  WebKitWebView* view_;
  GtkWidget* window_;
  cairo_region_t* dirty_;
  guint paint_source_ = 0;
  const int frame_rate_;
  // A transparent view's snapshots keep the page's alpha: nothing is filled in under the page.
  const WebKitSnapshotOptions snapshot_options_;
  bool hidden_ = false;
  guint snapshot_source_ = 0;
  // Set while a snapshot is taken; cancelled when the view goes.
  GCancellable* snapshot_ = nullptr;
  WebKitOptionMenu* option_menu_ = nullptr;
  bool cursor_change_disabled_ = false;
  // Whether the last key press reached the view: a character message after it is then typed already.
  bool last_press_delivered_ = false;
};

}  // namespace cef_webkit
