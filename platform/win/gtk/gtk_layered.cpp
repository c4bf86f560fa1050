#include "platform/win/gtk/gtk_layered.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "platform/win/cursor.h"
#include "platform/win/detail/monitor_source.h"
#include "platform/win/detail/window_presenter.h"
#include "platform/win/gdi.h"
#include "platform/win/window.h"
#include "platform/win/gtk/gtk_backends.h"
#include "platform/win/gtk/gtk_host.h"
#include "platform/win/gtk/gtk_input.h"
#include "platform/win/input.h"
#include "platform/win/messages.h"
#include "platform/win/window.h"

namespace win::detail {
namespace {

constexpr const char* keys_down_key = "zorvik-keys-down";

// A frame's pixels as a cairo surface (cairo's ARGB32 is premultiplied BGRA in memory on
// little-endian machines: the frame as it is). The frame must outlive the surface.
cairo_surface_t* surface_of(const layered_frame& frame, bool per_pixel_alpha) {
  auto* data = const_cast<unsigned char*>(frame.pixels->data());
  return cairo_image_surface_create_for_data(data, per_pixel_alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24,
                                             frame.width, frame.height, frame.width * 4);
}

// Pixels of exactly the key colour become transparent, the others opaque.
void apply_color_key(cairo_surface_t* surface, COLORREF key) {
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const std::uint32_t key_rgb = std::uint32_t{GetRValue(key)} << 16 | std::uint32_t{GetGValue(key)} << 8 | GetBValue(key);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + std::ptrdiff_t(y) * stride);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t alpha = row[x] >> 24;
      if (alpha == 0) continue;
      auto straight = [&](int shift) { return std::min<std::uint32_t>(255, ((row[x] >> shift & 0xFF) * 255 + alpha / 2) / alpha); };
      const std::uint32_t rgb = straight(16) << 16 | straight(8) << 8 | straight(0);
      row[x] = rgb == key_rgb ? 0 : 0xFF000000u | rgb;
    }
  }
  cairo_surface_mark_dirty(surface);
}

// The window and its children drawn into a picture, keyed, then shown.
gboolean draw_keyed(GtkWidget* top, cairo_t* cr, COLORREF key) {
  const int width = gtk_widget_get_allocated_width(top);
  const int height = gtk_widget_get_allocated_height(top);
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* picture_cr = cairo_create(picture);
  GTK_WIDGET_CLASS(g_type_class_peek(GTK_TYPE_WINDOW))->draw(top, picture_cr);
  cairo_destroy(picture_cr);
  apply_color_key(picture, key);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, picture, 0, 0);
  cairo_paint(cr);
  cairo_surface_destroy(picture);
  return TRUE;
}

// A layered window shows its attributes' drawing, or else its last picture, or else nothing.
gboolean on_draw(GtkWidget* top, cairo_t* cr, gpointer window) {
  if (const auto attributes = layered_attributes_of(static_cast<HWND>(window))) {
    if (attributes->flags & LWA_COLORKEY) return draw_keyed(top, cr, attributes->color_key);
    return FALSE;
  }
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  const auto frame = layered_frame_of(static_cast<HWND>(window));
  if (!frame || !frame->pixels) return TRUE;
  cairo_surface_t* surface = surface_of(*frame, frame->per_pixel_alpha);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_paint_with_alpha(cr, frame->constant_alpha / 255.0);
  cairo_surface_destroy(surface);
  return TRUE;
}

void reapply_region(GtkWidget* top, gpointer window) { apply_region(top, static_cast<HWND>(window)); }

// A framing window manager copies the input shape to its frame only when it changes after the
// window is managed: the region goes again once the window manager has mapped the window.
gboolean reapply_region_when_managed(GtkWidget* top, GdkEvent*, gpointer window) {
  apply_region(top, static_cast<HWND>(window));
  return FALSE;
}

void on_realize(GtkWidget* top, gpointer window) { apply_layered_attributes(top, static_cast<HWND>(window)); }

gboolean on_client_draw(GtkWidget*, cairo_t* cr, gpointer window) {
  const auto canvas = window_canvas_of(static_cast<HWND>(window));
  if (!canvas || !canvas->pixels) return FALSE;
  cairo_surface_t* surface = surface_of(*canvas, true);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_paint(cr);
  cairo_surface_destroy(surface);
  return FALSE;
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

// The windows hear of a change once their places have followed it: their procedures may read them.
void tell_display_change() {
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen) return;
  reallocate_hosted_widgets();
  Screen* x_screen = gdk_x11_screen_get_xscreen(screen);
  const LPARAM size = MAKELPARAM(static_cast<WORD>(WidthOfScreen(x_screen)),
                                 static_cast<WORD>(HeightOfScreen(x_screen)));
  for (HWND window = GetTopWindow(nullptr); window; window = GetWindow(window, GW_HWNDNEXT)) {
    SendMessageW(window, WM_DISPLAYCHANGE, static_cast<WPARAM>(screen_bits_per_pixel(screen)), size);
  }
}

void on_screen_changed(GdkScreen*, gpointer) { note_monitor_change(tell_display_change); }

// GDK does not report every step of a display change (an output switched off with the screen's size
// kept), while the window manager already moves windows on it: the change's first step is taken from
// RandR's own events, ahead of the window manager's moves in the event stream.
int randr_event_base = -1;

bool is_layout_step(const XEvent& event) {
  if (randr_event_base < 0) return false;
  const int type = event.type - randr_event_base;
  // An output's properties (its backlight) change no monitor.
  return type == RRScreenChangeNotify ||
         (type == RRNotify && reinterpret_cast<const XRRNotifyEvent&>(event).subtype != RRNotify_OutputProperty);
}

GdkFilterReturn on_randr_event(GdkXEvent* x_event, GdkEvent*, gpointer) {
  if (is_layout_step(*static_cast<XEvent*>(x_event))) note_monitor_change(tell_display_change);
  return GDK_FILTER_CONTINUE;
}

void watch_randr_events(GdkScreen* screen) {
  GdkDisplay* display = gdk_screen_get_display(screen);
  if (!GDK_IS_X11_DISPLAY(display)) return;
  Display* x_display = gdk_x11_display_get_xdisplay(display);
  int error_base = 0;
  if (!XRRQueryExtension(x_display, &randr_event_base, &error_base)) return;
  // GDK's own selection of the root window's RandR events, and the outputs' changes.
  XRRSelectInput(x_display, gdk_x11_window_get_xid(gdk_screen_get_root_window(screen)),
                 RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask |
                     RROutputPropertyNotifyMask);
  gdk_window_add_filter(nullptr, on_randr_event, nullptr);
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
  g_signal_connect_after(top, "realize", G_CALLBACK(on_realize), window);
  g_signal_connect(top, "key-press-event", G_CALLBACK(on_key), window);
  g_signal_connect(top, "key-release-event", G_CALLBACK(on_key), window);
}

void apply_layered_attributes(GtkWidget* top, HWND window) {
  // GTK paints an RGBA window's own opacity itself and sets no property: set the X window's.
  if (GdkWindow* surface = gtk_widget_get_window(top)) {
    const auto attributes = layered_attributes_of(window);
    const bool alpha = attributes && (attributes->flags & LWA_ALPHA);
    gdk_window_set_opacity(surface, alpha ? attributes->alpha / 255.0 : 1.0);
  }
  gtk_widget_queue_draw(top);
}

void show_canvas(GtkWidget* client, HWND window) {
  g_signal_connect(client, "draw", G_CALLBACK(on_client_draw), window);
}

void apply_region(GtkWidget* top, HWND window) {
  const auto shape = window_region_of(window);
  cairo_region_t* region = nullptr;
  if (shape) {
    region = cairo_region_create();
    for (const RECT& rect : shape->rectangles()) {
      const cairo_rectangle_int_t part{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
      cairo_region_union_rectangle(region, &part);
    }
  }
  // A layered window with WS_EX_TRANSPARENT lets every click through: an empty input shape.
  const DWORD ex_style = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
  const bool click_through = (ex_style & WS_EX_LAYERED) && (ex_style & WS_EX_TRANSPARENT);
  cairo_region_t* input = click_through ? cairo_region_create() : region;
  // GTK keeps the shapes for a later realisation; a realised X window gets them at once.
  gtk_widget_shape_combine_region(top, region);
  gtk_widget_input_shape_combine_region(top, input);
  if (GdkWindow* surface = gtk_widget_get_window(top)) {
    gdk_window_shape_combine_region(surface, region, 0, 0);
    gdk_window_input_shape_combine_region(surface, input, 0, 0);
  }
  if (click_through) cairo_region_destroy(input);
  if (region) cairo_region_destroy(region);
}

void watch_region(GtkWidget* top, HWND window) {
  g_signal_connect_after(top, "realize", G_CALLBACK(reapply_region), window);
  g_signal_connect_after(top, "map", G_CALLBACK(reapply_region), window);
  g_signal_connect_after(top, "map-event", G_CALLBACK(reapply_region_when_managed), window);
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

void take_queued_layout_step() {
  GdkDisplay* display = gdk_display_get_default();
  if (randr_event_base < 0 || !display || !GDK_IS_X11_DISPLAY(display)) return;
  bool queued = false;
  XEvent unused;
  // Scans Xlib's queue without taking anything from it.
  XCheckIfEvent(
      gdk_x11_display_get_xdisplay(display), &unused,
      [](Display*, XEvent* event, XPointer found) -> Bool {
        if (is_layout_step(*event)) *reinterpret_cast<bool*>(found) = true;
        return False;
      },
      reinterpret_cast<XPointer>(&queued));
  if (queued) note_monitor_change(tell_display_change);
}

void start_display_watch() {
  static bool watching = false;  // GTK starts once per process, backends may be installed again
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen) return;
  take_monitor_layout();
  if (std::exchange(watching, true)) return;
  g_signal_connect(screen, "size-changed", G_CALLBACK(on_screen_changed), nullptr);
  g_signal_connect(screen, "monitors-changed", G_CALLBACK(on_screen_changed), nullptr);
  watch_randr_events(screen);
}

}  // namespace win::detail
