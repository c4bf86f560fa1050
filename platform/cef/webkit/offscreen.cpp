#include "platform/cef/webkit/offscreen.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace cef_webkit {
namespace {

// The cursor names the view sets on its window, by cursor type.
struct named_cursor {
  const char* name;
  cef_cursor_type_t type;
};
constexpr named_cursor named_cursors[] = {
    {"default", CT_POINTER},      {"pointer", CT_HAND},          {"text", CT_IBEAM},
    {"wait", CT_WAIT},            {"help", CT_HELP},             {"crosshair", CT_CROSS},
    {"move", CT_MOVE},            {"e-resize", CT_EASTRESIZE},   {"n-resize", CT_NORTHRESIZE},
    {"ne-resize", CT_NORTHEASTRESIZE}, {"nw-resize", CT_NORTHWESTRESIZE}, {"s-resize", CT_SOUTHRESIZE},
    {"se-resize", CT_SOUTHEASTRESIZE}, {"sw-resize", CT_SOUTHWESTRESIZE}, {"w-resize", CT_WESTRESIZE},
    {"ns-resize", CT_NORTHSOUTHRESIZE}, {"ew-resize", CT_EASTWESTRESIZE},
    {"nesw-resize", CT_NORTHEASTSOUTHWESTRESIZE}, {"nwse-resize", CT_NORTHWESTSOUTHEASTRESIZE},
    {"col-resize", CT_COLUMNRESIZE}, {"row-resize", CT_ROWRESIZE}, {"all-scroll", CT_MIDDLEPANNING},
    {"vertical-text", CT_VERTICALTEXT}, {"cell", CT_CELL},       {"context-menu", CT_CONTEXTMENU},
    {"alias", CT_ALIAS},          {"progress", CT_PROGRESS},     {"no-drop", CT_NODROP},
    {"copy", CT_COPY},            {"none", CT_NONE},             {"not-allowed", CT_NOTALLOWED},
    {"zoom-in", CT_ZOOMIN},       {"zoom-out", CT_ZOOMOUT},      {"grab", CT_GRAB},
    {"grabbing", CT_GRABBING},
};

// GDK hands out one cursor object per name and display, so the window's cursor is found by
// comparing it with the cursor of each name. No cursor is the default one.
cef_cursor_type_t cursor_type_of(GdkCursor* cursor) {
  if (!cursor) return CT_POINTER;
  GdkDisplay* display = gdk_cursor_get_display(cursor);
  for (const auto& [name, type] : named_cursors) {
    GdkCursor* named = gdk_cursor_new_from_name(display, name);
    if (!named) continue;
    const bool same = named == cursor;
    g_object_unref(named);
    if (same) return type;
  }
  return CT_POINTER;
}

// Frames are drawn into memory: the handler gets the pixels without a read-back.
cairo_surface_t* on_create_surface(GdkWindow*, int width, int height, gpointer) {
  return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
}

std::vector<CefRect> rects_of(const cairo_region_t* region) {
  std::vector<CefRect> rects(static_cast<size_t>(cairo_region_num_rectangles(region)));
  for (int i = 0; i < static_cast<int>(rects.size()); ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(region, i, &r);
    rects[static_cast<size_t>(i)] = {r.x, r.y, r.width, r.height};
  }
  return rects;
}

}  // namespace

offscreen_view::offscreen_view(ui_browser& browser, WebKitWebView* view, bool transparent, CefSize size, int frame_rate)
    : browser_(browser), view_(view), window_(gtk_offscreen_window_new()), dirty_(cairo_region_create()),
      frame_rate_(std::max(frame_rate, 0)),
      snapshot_options_(transparent ? WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND : WEBKIT_SNAPSHOT_OPTIONS_NONE) {
  if (transparent) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)))
      gtk_widget_set_visual(window_, rgba);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  gtk_window_set_default_size(GTK_WINDOW(window_), size.width, size.height);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_realize(window_);
  g_signal_connect(top_window(), "create-surface", G_CALLBACK(on_create_surface), nullptr);
  g_signal_connect(window_, "damage-event", G_CALLBACK(on_damage), this);
  g_signal_connect(view_, "show-option-menu", G_CALLBACK(on_option_menu), this);
  resize();
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  if (frame_rate_ > 0) start_snapshots();
  g_signal_connect(view_window(), "notify::cursor", G_CALLBACK(on_cursor), this);
}

offscreen_view::~offscreen_view() {
  close_option_menu();
  stop_snapshots();
  g_signal_handlers_disconnect_by_data(window_, this);
  cancel_paint();
  if (GdkWindow* window = view_window()) g_signal_handlers_disconnect_by_data(window, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  gtk_widget_destroy(window_);
  cairo_region_destroy(dirty_);
}

CefRefPtr<CefRenderHandler> offscreen_view::render_handler() const {
  return browser_.client() ? browser_.client()->GetRenderHandler() : nullptr;
}

void offscreen_view::resize() {
  auto handler = render_handler();
  CefRect rect;
  if (!handler || !handler->GetViewRect(&browser_, rect) || rect.width <= 0 || rect.height <= 0) return;
  gtk_window_set_default_size(GTK_WINDOW(window_), rect.width, rect.height);
  gtk_window_resize(GTK_WINDOW(window_), rect.width, rect.height);
}

// The window has drawn the area: it is painted once the drawing of this round is done.
gboolean offscreen_view::on_damage(GtkWidget*, GdkEventExpose* event, offscreen_view* self) {
  if (self->hidden_ || self->frame_rate_ > 0) return FALSE;
  cairo_region_union_rectangle(self->dirty_, reinterpret_cast<const cairo_rectangle_int_t*>(&event->area));
  if (!self->paint_source_)
    self->paint_source_ = g_idle_add(reinterpret_cast<GSourceFunc>(paint_now), self);
  return FALSE;
}

gboolean offscreen_view::paint_now(offscreen_view* self) {
  self->paint_source_ = 0;
  cairo_surface_t* surface = gtk_offscreen_window_get_surface(GTK_OFFSCREEN_WINDOW(self->window_));
  std::vector<CefRect> dirty = rects_of(self->dirty_);
  self->clear_dirty();
  auto handler = self->render_handler();
  if (!handler || !surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return G_SOURCE_REMOVE;
  cairo_surface_flush(surface);
  handler->OnPaint(&self->browser_, PET_VIEW, dirty, cairo_image_surface_get_data(surface),
                   cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface));
  return G_SOURCE_REMOVE;
}

void offscreen_view::clear_dirty() {
  cairo_region_destroy(dirty_);
  dirty_ = cairo_region_create();
}

// A paint that was due is dropped with its damage.
void offscreen_view::cancel_paint() {
  if (paint_source_) g_source_remove(paint_source_);
  paint_source_ = 0;
  clear_dirty();
}

// A hidden view draws nothing: its window's updates wait until it is shown (its surface and the
// drawing's buffers are not even made while it has never been shown). The page still counts as
// shown and runs on as before. Shown again, the whole view is drawn anew.
void offscreen_view::set_hidden(bool hidden) {
  if (hidden == hidden_) return;
  hidden_ = hidden;
  if (hidden) {
    gdk_window_freeze_updates(top_window());
    cancel_paint();
  } else {
    gdk_window_thaw_updates(top_window());
  }
  if (frame_rate_ == 0) {
    if (!hidden) gtk_widget_queue_draw(GTK_WIDGET(view_));  // the whole view is painted again
    return;
  }
  stop_snapshots();
  if (!hidden) start_snapshots();
}

void offscreen_view::start_snapshots() {
  take_snapshot();
  snapshot_source_ = g_timeout_add(static_cast<guint>(1000 / frame_rate_), reinterpret_cast<GSourceFunc>(snapshot_tick), this);
}

gboolean offscreen_view::snapshot_tick(offscreen_view* self) {
  self->take_snapshot();
  return G_SOURCE_CONTINUE;
}

// A snapshot under way is cancelled: its frame would come after the view was hidden, and a
// new one can start at once.
void offscreen_view::stop_snapshots() {
  if (snapshot_source_) g_source_remove(snapshot_source_);
  snapshot_source_ = 0;
  if (snapshot_) g_cancellable_cancel(snapshot_);
  g_clear_object(&snapshot_);
}

// One snapshot at a time: a tick that finds one under way is skipped.
void offscreen_view::take_snapshot() {
  if (snapshot_) return;
  snapshot_ = g_cancellable_new();
  webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, snapshot_options_, snapshot_,
                               on_snapshot, this);
}

// A cancelled snapshot belongs to a view that is hidden or gone.
void offscreen_view::on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  cairo_surface_t* snapshot = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;
  }
  auto* self = static_cast<offscreen_view*>(data);
  g_clear_object(&self->snapshot_);
  if (error) {  // nothing to show yet (a page still loading): the next tick tries again
    g_error_free(error);
    return;
  }
  self->paint_snapshot(snapshot);
  cairo_surface_destroy(snapshot);
}

// The snapshot is drawn at device scale 1 into a frame of the view's size, whose rows are then
// copied without the surface's padding.
void offscreen_view::paint_snapshot(cairo_surface_t* snapshot) {
  auto handler = render_handler();
  const int width = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
  const int height = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
  if (!handler || width <= 0 || height <= 0) return;
  cairo_surface_t* frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(frame);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, snapshot, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(frame);
  const size_t row_bytes = static_cast<size_t>(width) * 4;
  const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(frame));
  const unsigned char* rows = cairo_image_surface_get_data(frame);
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (size_t y = 0; y < static_cast<size_t>(height); ++y)
    std::memcpy(pixels.data() + y * static_cast<size_t>(width), rows + y * stride, row_bytes);
  cairo_surface_destroy(frame);
  handler->OnPaint(&browser_, PET_VIEW, {CefRect{0, 0, width, height}}, pixels.data(), width, height);
}

void offscreen_view::on_cursor(GdkWindow* window, GParamSpec*, offscreen_view* self) {
  auto handler = self->render_handler();
  if (self->cursor_change_disabled_ || !handler) return;
  const cef_cursor_type_t type = cursor_type_of(gdk_window_get_cursor(window));
  handler->OnCursorChange(&self->browser_, cursor_handle_of(type), type, CefCursorInfo());
}

// A drop-down is not drawn: the handler learns where it would be, and when it closes. It stays
// open until the next click.
gboolean offscreen_view::on_option_menu(WebKitWebView*, WebKitOptionMenu* menu, GdkEvent*, GdkRectangle* rect,
                                        offscreen_view* self) {
  self->close_option_menu();
  self->option_menu_ = WEBKIT_OPTION_MENU(g_object_ref(menu));
  g_signal_connect(menu, "close", G_CALLBACK(on_option_menu_closed), self);
  if (auto handler = self->render_handler()) {
    handler->OnPopupShow(&self->browser_, true);
    handler->OnPopupSize(&self->browser_, {rect->x, rect->y, rect->width, rect->height});
  }
  return TRUE;
}

void offscreen_view::on_option_menu_closed(WebKitOptionMenu* menu, offscreen_view* self) {
  g_signal_handlers_disconnect_by_data(menu, self);
  if (self->option_menu_ == menu) {
    self->option_menu_ = nullptr;
    g_object_unref(menu);
  }
  if (auto handler = self->render_handler()) handler->OnPopupShow(&self->browser_, false);
}

void offscreen_view::close_option_menu() {
  if (option_menu_) webkit_option_menu_close(option_menu_);
}

}  // namespace cef_webkit
