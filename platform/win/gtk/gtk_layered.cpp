#include "platform/win/gtk/gtk_layered.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <array>
#include <utility>

#include "platform/win/cursor.h"
#include "platform/win/gdi.h"
#include "platform/win/gtk/gtk_host.h"
#include "platform/win/gtk/gtk_input.h"
#include "platform/win/input.h"
#include "platform/win/messages.h"
#include "platform/win/window.h"

namespace win::detail {
namespace {

constexpr const char* keys_down_key = "zorvik-keys-down";

gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer window) {
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  const auto frame = layered_frame_of(static_cast<HWND>(window));
  if (!frame || !frame->pixels) return TRUE;
  // Cairo's ARGB32 is premultiplied BGRA in memory on little-endian machines: the frame as it is.
  auto* data = const_cast<unsigned char*>(frame->pixels->data());
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      data, frame->per_pixel_alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, frame->width,
      frame->height, frame->width * 4);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_paint_with_alpha(cr, frame->constant_alpha / 255.0);
  cairo_surface_destroy(surface);
  return TRUE;
}

// Auto-repeat shows as a press of a key that is down already.
bool note_key(GtkWidget* top, const GdkEventKey& event) {
  auto* down = static_cast<std::array<bool, 256>*>(g_object_get_data(G_OBJECT(top), keys_down_key));
  bool& key = (*down)[event.hardware_keycode & 0xFF];
  return std::exchange(key, event.type == GDK_KEY_PRESS);
}

gboolean on_key(GtkWidget* top, GdkEventKey* event, gpointer window) {
  const bool was_down = note_key(top, *event);
  for (const auto& message : key_messages_of(*event, was_down)) {
    SendMessageW(static_cast<HWND>(window), message.message, message.wparam, message.lparam);
  }
  return FALSE;
}

// The names GDK's cursor themes know for the standard cursors.
const char* css_name_of(HCURSOR cursor) {
  static const std::pair<LPCWSTR, const char*> names[] = {
      {IDC_ARROW, "default"},      {IDC_IBEAM, "text"},         {IDC_WAIT, "wait"},
      {IDC_CROSS, "crosshair"},    {IDC_UPARROW, "default"},    {IDC_SIZENWSE, "nwse-resize"},
      {IDC_SIZENESW, "nesw-resize"}, {IDC_SIZEWE, "ew-resize"}, {IDC_SIZENS, "ns-resize"},
      {IDC_SIZEALL, "move"},       {IDC_NO, "not-allowed"},     {IDC_HAND, "pointer"},
      {IDC_APPSTARTING, "progress"}, {IDC_HELP, "help"},
  };
  for (const auto& [id, name] : names) {
    if (LoadCursorW(nullptr, id) == cursor) return name;
  }
  return nullptr;
}

struct caption_drag {
  HWND window;
  GdkDevice* pointer;
  guint button_mask;
};

// The window manager holds the pointer during the move: the move ends when the button is up.
gboolean watch_caption_drag(gpointer data) {
  auto* drag = static_cast<caption_drag*>(data);
  GdkWindow* root = gdk_get_default_root_window();
  GdkModifierType state{};
  gdk_window_get_device_position(root, drag->pointer, nullptr, nullptr, &state);
  if (state & drag->button_mask) return G_SOURCE_CONTINUE;
  SendMessageW(drag->window, WM_EXITSIZEMOVE, 0, 0);
  delete drag;
  return G_SOURCE_REMOVE;
}

// Bits per pixel of the screen's pixels in memory (32 for a depth of 24).
int screen_bits_per_pixel(GdkScreen* screen) {
  const int depth = gdk_visual_get_depth(gdk_screen_get_system_visual(screen));
  int bits = depth;
  int count = 0;
  Display* display = gdk_x11_display_get_xdisplay(gdk_screen_get_display(screen));
  if (XPixmapFormatValues* formats = XListPixmapFormats(display, &count)) {
    for (int i = 0; i < count; ++i) {
      if (formats[i].depth == depth) bits = formats[i].bits_per_pixel;
    }
    XFree(formats);
  }
  return bits;
}

void on_screen_changed(GdkScreen* screen, gpointer) {
  Screen* x_screen = gdk_x11_screen_get_xscreen(screen);
  const LPARAM size = MAKELPARAM(static_cast<WORD>(WidthOfScreen(x_screen)),
                                 static_cast<WORD>(HeightOfScreen(x_screen)));
  for (HWND window = GetTopWindow(nullptr); window; window = GetWindow(window, GW_HWNDNEXT)) {
    SendMessageW(window, WM_DISPLAYCHANGE, static_cast<WPARAM>(screen_bits_per_pixel(screen)), size);
  }
}

}  // namespace

void make_layered(GtkWidget* top, HWND window) {
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(top))) {
    gtk_widget_set_visual(top, rgba);
  }
  gtk_widget_set_app_paintable(top, TRUE);
  gtk_widget_add_events(top, GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK);
  g_object_set_data_full(G_OBJECT(top), keys_down_key, new std::array<bool, 256>{},
                         [](gpointer keys) { delete static_cast<std::array<bool, 256>*>(keys); });
  g_signal_connect(top, "draw", G_CALLBACK(on_draw), window);
  g_signal_connect(top, "key-press-event", G_CALLBACK(on_key), window);
  g_signal_connect(top, "key-release-event", G_CALLBACK(on_key), window);
}

void apply_cursor(GtkWidget* top, HWND window) {
  GdkWindow* surface = gtk_widget_get_window(top);
  if (!surface) return;
  const char* name = css_name_of(cursor_of(window));
  GdkCursor* cursor = name ? gdk_cursor_new_from_name(gdk_window_get_display(surface), name) : nullptr;
  gdk_window_set_cursor(surface, cursor);
  if (cursor) g_object_unref(cursor);
}

void begin_caption_drag(HWND window, const GdkEventButton& press) {
  GtkWindow* top = gtk_window_of(window);
  if (!top || !press.device) return;
  gtk_window_begin_move_drag(top, static_cast<gint>(press.button), static_cast<gint>(press.x_root),
                             static_cast<gint>(press.y_root), press.time);
  const guint mask = press.button == 1 ? GDK_BUTTON1_MASK : press.button == 2 ? GDK_BUTTON2_MASK : GDK_BUTTON3_MASK;
  g_timeout_add(20, watch_caption_drag, new caption_drag{window, press.device, mask});
}

void start_display_watch() {
  static bool watching = false;  // GTK starts once per process, backends may be installed again
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen || std::exchange(watching, true)) return;
  g_signal_connect(screen, "size-changed", G_CALLBACK(on_screen_changed), nullptr);
  g_signal_connect(screen, "monitors-changed", G_CALLBACK(on_screen_changed), nullptr);
}

}  // namespace win::detail
