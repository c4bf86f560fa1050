// Shows the window table through GTK: a GtkWindow per shown top-level window, a GtkFixed per
// window as its client area, child windows and hosted widgets placed in their parent's.
#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/win/detail/monitor_source.h"
#include "platform/win/detail/window_presenter.h"
#include "platform/win/gdi.h"
#include "platform/win/gtk/gtk_backends.h"
#include "platform/win/gtk/gtk_foreground.h"
#include "platform/win/gtk/gtk_host.h"
#include "platform/win/gtk/gtk_icons.h"
#include "platform/win/gtk/gtk_layered.h"
#include "platform/win/gtk/gtk_mouse.h"
#include "platform/win/gui_thread.h"
#include "platform/win/messages.h"
#include "platform/win/monitors.h"
#include "platform/win/window.h"
#include "platform/win/detail/window_registry.h"

namespace win::detail {
namespace {

constexpr const char* window_key = "zorvik-hwnd";

// A window's client area: a GtkFixed as large as its size request, the size the window was
// given, wherever its children lie. Children reaching past it are cut at its edges, as a
// window's children are, rather than widening it: a top-level window's minimum size (the hint
// the window manager holds it to) is never held at a child's extent.
struct ZorvikClientArea {
  GtkFixed parent;
};
struct ZorvikClientAreaClass {
  GtkFixedClass parent_class;
};
G_DEFINE_TYPE(ZorvikClientArea, zorvik_client_area, GTK_TYPE_FIXED)

// Nothing of the children's: GTK raises it to the size request.
void no_size_of_children(GtkWidget*, gint* minimum, gint* natural) { *minimum = *natural = 0; }

void zorvik_client_area_class_init(ZorvikClientAreaClass* area_class) {
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(area_class);
  widget_class->get_preferred_width = no_size_of_children;
  widget_class->get_preferred_height = no_size_of_children;
}

void zorvik_client_area_init(ZorvikClientArea*) {}

// How long after the program's own change the window manager may still be on its way.
constexpr auto own_change_echo = std::chrono::milliseconds(500);
// How long a place asked of the window manager may still come back in a configure event: a busy
// window manager may answer a second and more late.
constexpr auto asked_place_life = std::chrono::seconds(2);

// A place asked of the window manager, on the display.
struct asked_place {
  std::chrono::steady_clock::time_point at;
  RECT on_display;
  bool answered = false;  // the display showed it
};

struct gtk_view {
  GtkWidget* top = nullptr;     // GtkWindow of a top-level window
  GtkWidget* client = nullptr;  // ZorvikClientArea (a GtkFixed): the client area
  bool layered = false;         // made with an RGBA visual for WS_EX_LAYERED
  std::chrono::steady_clock::time_point last_own_change{};
  // The places asked lately, in order: a configure event showing one of them answers a request
  // (and those before it); any other place is the window manager's own choice.
  std::vector<asked_place> asked;
  // The last place the display showed that the window had asked for or took as its own.
  std::optional<POINT> own_place_shown;
  std::optional<RECT> own_rect_shown;  // the same with its size
  std::optional<RECT> last_asked;  // kept after the window manager has answered
  // A place asked again while the window showed another: sent to the window manager past GTK,
  // once.
  std::optional<RECT> place_asked_again;
  bool place_check_pending = false;  // the place shown is read again once the requests are over
  std::optional<bool> maximize_asked;  // asked of the window manager, not yet reported back
  // Asked of the window manager, not yet carried out: till then a map or a report of the state
  // before is no answer to it.
  std::optional<bool> minimize_asked;
  // A move or resize that waits for the window manager to leave the maximised state, which keeps
  // the window at the screen's size until then.
  bool geometry_waits = false;
  // What the part a window grows by shows until the window draws it: the colour inside its
  // growing corner when it began to grow (a web view waits for its page at the new size), not
  // the X background's white nor a canvas not drawn there yet, so that the page seems to grow at
  // once. Kept until the window draws its canvas at its size.
  std::optional<GdkRGBA> growth_colour;
  unsigned long growth_pixel = 0;  // the same as the X server's pixel value
  int grown_from_width = 0;
  int grown_from_height = 0;
  // The server time the program last showed or activated the window (0 when not known), and the
  // display's last user time then.
  guint32 brought_forward_at = 0;
  guint32 user_time_then = 0;
};

class gtk_presenter final : public window_presenter {
 public:
  void visibility_changed(HWND window) override;
  void geometry_changed(HWND window) override;
  void text_changed(HWND window) override;
  void z_order_changed(HWND window) override;
  void style_changed(HWND window) override;
  void parent_changed(HWND window) override;
  void activated(HWND window) override;
  void icon_changed(HWND window) override;
  void destroyed(HWND window) override;
  void layered_frame_changed(HWND window, const RECT& area) override;
  void cursor_changed(HWND window) override;
  void region_changed(HWND window) override;
  void layered_attributes_changed(HWND window) override;
  void canvas_changed(HWND window) override;
  void capture_changed(HWND window) override;

  bool host(HWND window, GtkWidget* widget);
  GtkWidget* hosted(HWND window) const;
  GtkWindow* top_window_of(HWND window) const;
  std::optional<POINT> table_offset(HWND window, bool on_its_way);
  HWND window_of(GtkWidget* widget) const;
  void reallocate_hosted_widgets() const;

 private:
  gtk_view* view_of(HWND window);
  gtk_view* ensure_view(HWND window);
  void create_children_views(HWND window);
  void discard_view(HWND window);
  void rebuild_view(HWND window);
  void apply_geometry(gtk_view& view, const window_state& state);
  static void ask_last_place_again(gtk_view& view);
  static void send_past_gtk(gtk_view& view, const RECT& asked);
  static void move_top_window(gtk_view& view, const window_state& state);
  static void ask_maximized(gtk_view& view, bool maximized);
  static void ask_minimized(gtk_view& view, bool minimized);
  void settle_maximized(HWND window, gtk_view& view);
  void apply_visibility(HWND window, gtk_view& view, const window_state& state);
  void apply_owner(gtk_view& view, const window_state& state);
  void link_owned_windows(HWND owner);
  void follow_owner_minimized(HWND owner, bool minimized);
  void raise_owned_windows(HWND owner);
  void apply_top_level_style(gtk_view& view, const window_state& state);
  static void apply_icons(gtk_view& view, const window_state& state);
  void place_hosted_widget(HWND window);

  static void take_growth_colour(gtk_view& view);
  static gboolean on_client_draw(GtkWidget*, cairo_t* cr, gpointer window);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer window);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer window);
  void check_place_later(HWND window, gtk_view& view);
  static gboolean on_place_check(gpointer window);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer window);
  static gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer window);
  static void on_realize(GtkWidget*, gpointer window);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer window);
  static gboolean on_property(GtkWidget*, GdkEventProperty* event, gpointer window);

  std::unordered_map<HWND, gtk_view> views_;
  std::unordered_map<HWND, GtkWidget*> hosted_;  // a reference each
};

gtk_presenter& presenter() {
  static gtk_presenter instance;
  return instance;
}

// Whether the window may take the focus. A hidden one never does: the window manager may still
// offer the focus to a window it mapped just before the program hid it, and GDK would then set
// the focus on a window that is no longer viewable, which X refuses.
bool takes_focus(const window_state& state) {
  return (state.style & WS_VISIBLE) && !(state.ex_style & WS_EX_NOACTIVATE);
}

// A top-level window without a taskbar button (a tool window, or one taken off the taskbar).
bool off_taskbar(const window_state& state) {
  const bool tool = (state.ex_style & WS_EX_TOOLWINDOW) && !(state.ex_style & WS_EX_APPWINDOW);
  return tool || state.off_taskbar || state.on_desktop;
}

// An owned window without a taskbar button that lies wholly outside every monitor (the size grip
// of a window dragged partly off the screen) is not shown, as nothing of it could be seen: the
// window manager would pull it back onto a monitor, over its owner.
bool kept_off_display(HWND window, const window_state& state) {
  return !state.parent && state.owner && !state.on_desktop && off_taskbar(state) &&
         MonitorFromWindow(window, MONITOR_DEFAULTTONULL) == nullptr;
}

// A pixel of a window as the screen shows it: its value and its colour.
struct shown_pixel {
  unsigned long value = 0;
  GdkRGBA colour{};
};

// The window's pixel at (x, y); nothing when the window cannot be read (not shown).
std::optional<shown_pixel> pixel_shown(GtkWidget* top, int x, int y) {
  GdkWindow* surface = gtk_widget_get_window(top);
  if (!surface || !GDK_IS_X11_WINDOW(surface) || !gtk_widget_get_mapped(top)) return std::nullopt;
  Display* display = GDK_WINDOW_XDISPLAY(surface);
  GdkDisplay* gdk_display = gdk_window_get_display(surface);
  std::optional<shown_pixel> pixel;
  gdk_x11_display_error_trap_push(gdk_display);
  if (XImage* image = XGetImage(display, GDK_WINDOW_XID(surface), x, y, 1, 1, AllPlanes, ZPixmap)) {
    XColor shown{};
    shown.pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    XQueryColor(display, DefaultColormap(display, DefaultScreen(display)), &shown);
    pixel = shown_pixel{shown.pixel, GdkRGBA{shown.red / 65535.0, shown.green / 65535.0, shown.blue / 65535.0, 1.0}};
  }
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
  return pixel;
}

// Whether server time `a` comes after `b` (the times wrap around).
bool server_time_is_later(guint32 a, guint32 b) { return static_cast<gint32>(a - b) > 0; }

// The time of the last user action the display reported (GDK also takes the time of a window
// manager's close request for one).
guint32 last_user_time() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_user_time(display) : 0;
}

void note_brought_forward(gtk_view& view, guint32 now) {
  view.brought_forward_at = now;
  view.user_time_then = last_user_time();
}

int width_of(const RECT& rect) { return std::max(rect.right - rect.left, 0); }
int height_of(const RECT& rect) { return std::max(rect.bottom - rect.top, 0); }

// A top-level window's place in the table (screen or desktop coordinates) and on the display.
POINT display_point_of(const window_state& state, POINT point) {
  return state.in_desktop_coordinates ? display_point_of_desktop(point) : display_point(point);
}
POINT table_point_of(HWND window, POINT on_display) {
  const auto state = state_of(window);
  return state && state->in_desktop_coordinates ? desktop_point(on_display) : screen_point(on_display);
}

void move_to(GtkWindow* top, const window_state& state) {
  const POINT on_display = display_point_of(state, {state.rect.left, state.rect.top});
  gtk_window_move(top, on_display.x, on_display.y);
  // GTK keeps a hidden window's position for its next showing, and leaves the window where it is
  // when that position is the one it last asked for, though the window was moved since.
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(top));
  if (surface && !gtk_widget_get_mapped(GTK_WIDGET(top))) gdk_window_move(surface, on_display.x, on_display.y);
}

// Forgets the places asked so long ago that the window manager has answered or never will.
void forget_answered(gtk_view& view, std::chrono::steady_clock::time_point now) {
  std::erase_if(view.asked, [now](const asked_place& place) { return now - place.at > asked_place_life; });
}

// The window's place in the table, on the display (GTK gives a window one pixel at least).
RECT place_on_display(const window_state& state) {
  const POINT on_display = display_point_of(state, {state.rect.left, state.rect.top});
  return {on_display.x, on_display.y, on_display.x + std::max(width_of(state.rect), 1),
          on_display.y + std::max(height_of(state.rect), 1)};
}

// Notes the place the window was just asked to take.
void note_asked(gtk_view& view, const window_state& state) {
  const auto now = std::chrono::steady_clock::now();
  forget_answered(view, now);
  view.asked.push_back({now, place_on_display(state)});
  view.last_asked = view.asked.back().on_display;
}

// Whether a place was asked of the window so lately that the window manager may not have answered.
bool asked_lately(const gtk_view& view) {
  auto last = view.last_own_change;
  if (!view.asked.empty()) last = std::max(last, view.asked.back().at);
  return std::chrono::steady_clock::now() - last < own_change_echo;
}

// Whether the window still shows its own last place while places asked since are to come: a window
// manager answering late tells of the window as it was before it takes the requests on.
bool shows_place_before_requests(gtk_view& view, const RECT& shown) {
  forget_answered(view, std::chrono::steady_clock::now());
  return view.own_rect_shown && same_rect(*view.own_rect_shown, shown) &&
         std::any_of(view.asked.begin(), view.asked.end(), [](const asked_place& place) { return !place.answered; });
}

// The place the display shows is the window's own.
void note_own_place_shown(gtk_view& view, const RECT& shown) {
  view.own_place_shown = POINT{shown.left, shown.top};
  view.own_rect_shown = shown;
}

// Whether the window shows a place asked of it lately (the last one or one still on its way). The
// window manager has then answered the requests up to it: the earlier ones are forgotten.
bool shows_asked_place(gtk_view& view, const RECT& shown) {
  forget_answered(view, std::chrono::steady_clock::now());
  const auto found = std::find_if(view.asked.rbegin(), view.asked.rend(),
                                  [&](const asked_place& place) { return same_rect(place.on_display, shown); });
  if (found == view.asked.rend()) return false;
  found->answered = true;
  view.asked.erase(view.asked.begin(), std::prev(found.base()));
  return true;
}

// Whether the window's top left corner on the display is a place of its own: one it showed as its
// own last, or one asked of it lately that the window manager has not carried out yet.
bool shows_own_corner(gtk_view& view, POINT shown) {
  forget_answered(view, std::chrono::steady_clock::now());
  auto same = [&](POINT corner) { return corner.x == shown.x && corner.y == shown.y; };
  return (view.own_place_shown && same(*view.own_place_shown)) ||
         std::any_of(view.asked.begin(), view.asked.end(),
                     [&](const asked_place& place) { return same({place.on_display.left, place.on_display.top}); });
}

gtk_view* gtk_presenter::view_of(HWND window) {
  auto it = views_.find(window);
  return it == views_.end() ? nullptr : &it->second;
}

// Creates the GTK objects of a window: always for a top-level window (called when it is
// shown), for a child only when its parent has them.
gtk_view* gtk_presenter::ensure_view(HWND window) {
  if (auto* view = view_of(window)) return view;
  const auto state = state_of(window);
  if (!state) return nullptr;
  gtk_view view;
  view.client = GTK_WIDGET(g_object_new(zorvik_client_area_get_type(), nullptr));
  g_object_set_data(G_OBJECT(view.client), window_key, window);
  show_canvas(view.client, window);
  g_signal_connect(view.client, "draw", G_CALLBACK(on_client_draw), window);
  if (state->parent) {
    auto* parent = view_of(state->parent);
    if (!parent) {
      gtk_widget_destroy(view.client);
      return nullptr;
    }
    gtk_fixed_put(GTK_FIXED(parent->client), view.client, state->rect.left, state->rect.top);
  } else {
    view.top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Property changes: the server's time is read through one.
    gtk_widget_add_events(view.top, mouse_event_mask | GDK_PROPERTY_CHANGE_MASK);
    g_object_set_data(G_OBJECT(view.top), window_key, window);
    gtk_container_add(GTK_CONTAINER(view.top), view.client);
    view.layered = (state->ex_style & WS_EX_LAYERED) != 0;
    if (view.layered) make_layered(view.top, window);
    g_signal_connect(view.top, "delete-event", G_CALLBACK(on_delete), window);
    g_signal_connect(view.top, "configure-event", G_CALLBACK(on_configure), window);
    g_signal_connect(view.top, "window-state-event", G_CALLBACK(on_window_state), window);
    g_signal_connect(view.top, "property-notify-event", G_CALLBACK(on_property), window);
    g_signal_connect(view.top, "map-event", G_CALLBACK(on_map), window);
    g_signal_connect(view.top, "unmap-event", G_CALLBACK(on_unmap), window);
    g_signal_connect(view.top, "realize", G_CALLBACK(on_realize), window);
    watch_focus(view.top, window);
    watch_pointer(view.top, window);
  }
  auto& stored = views_[window] = view;
  apply_geometry(stored, *state);
  if (!state->parent) {
    gtk_window_set_title(GTK_WINDOW(stored.top), "");
    text_changed(window);
    apply_owner(stored, *state);
    apply_top_level_style(stored, *state);
    apply_icons(stored, *state);
    watch_region(stored.top, window);
    apply_region(stored.top, window);
    if (stored.layered) apply_layered_attributes(stored.top, window);
  }
  place_hosted_widget(window);
  create_children_views(window);
  apply_visibility(window, stored, *state);
  return &stored;
}

void gtk_presenter::create_children_views(HWND window) {
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    ensure_view(child);
  }
}

void gtk_presenter::discard_view(HWND window) {
  auto* view = view_of(window);
  if (!view) return;
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    discard_view(child);
  }
  if (auto hosted = hosted_.find(window); hosted != hosted_.end()) {
    if (GtkWidget* parent = gtk_widget_get_parent(hosted->second)) {
      gtk_container_remove(GTK_CONTAINER(parent), hosted->second);
    }
  }
  gtk_widget_destroy(view->top ? view->top : view->client);
  views_.erase(window);
}

bool reported_maximized(const gtk_view& view) {
  GdkWindow* surface = gtk_widget_get_window(view.top);
  return surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_MAXIMIZED);
}

// Whether the window manager shows the window maximised once it has handled what was asked of it.
bool maximized_on_screen(const gtk_view& view) { return view.maximize_asked.value_or(reported_maximized(view)); }

bool reported_minimized(const gtk_view& view) {
  GdkWindow* surface = gtk_widget_get_window(view.top);
  return surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED);
}

// The same for the minimised state.
bool minimized_on_screen(const gtk_view& view) { return view.minimize_asked.value_or(reported_minimized(view)); }

void gtk_presenter::apply_geometry(gtk_view& view, const window_state& state) {
  const auto now = std::chrono::steady_clock::now();
  // A change after a quiet while begins a new growth: its colour is taken again.
  if (now - view.last_own_change > own_change_echo) view.growth_colour.reset();
  view.last_own_change = now;
  if (view.top) {
    const bool leaving_maximized = !(state.style & WS_MAXIMIZE) &&
                                   (view.maximize_asked.has_value() || reported_maximized(view));
    view.geometry_waits = leaving_maximized;
    if (!leaving_maximized) move_top_window(view, state);
    return;
  }
  gtk_widget_set_size_request(view.client, width_of(state.rect), height_of(state.rect));
  if (GtkWidget* parent = gtk_widget_get_parent(view.client)) {
    gtk_fixed_move(GTK_FIXED(parent), view.client, state.rect.left, state.rect.top);
  }
}

// The client area's size asks GTK for a window of that size too: both change together.
void gtk_presenter::move_top_window(gtk_view& view, const window_state& state) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(view.top), &width, &height);
  if (!view.layered && (width_of(state.rect) > width || height_of(state.rect) > height)) take_growth_colour(view);
  gtk_widget_set_size_request(view.client, width_of(state.rect), height_of(state.rect));
  const RECT asked = place_on_display(state);
  const bool asked_before = view.last_asked && same_rect(*view.last_asked, asked);
  move_to(GTK_WINDOW(view.top), state);
  gtk_window_resize(GTK_WINDOW(view.top), std::max(width_of(state.rect), 1), std::max(height_of(state.rect), 1));
  note_asked(view, state);
  if (asked_before) send_past_gtk(view, asked);
}

// The place asked last, when the window shows an earlier one: GTK holds a request back while
// another is on its way, and may drop it when the answer to that one comes.
void gtk_presenter::ask_last_place_again(gtk_view& view) {
  if (view.asked.size() < 2 || same_rect(view.asked.front().on_display, view.asked.back().on_display)) return;
  send_past_gtk(view, view.asked.back().on_display);
}

// GTK asks the window manager nothing for the place it asked last, though the window shows another
// one: the request goes to the window manager directly, once for each such place.
void gtk_presenter::send_past_gtk(gtk_view& view, const RECT& asked) {
  GdkWindow* surface = gtk_widget_get_window(view.top);
  POINT shown_at{};
  gtk_window_get_position(GTK_WINDOW(view.top), &shown_at.x, &shown_at.y);
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(view.top), &width, &height);
  const RECT shown{shown_at.x, shown_at.y, shown_at.x + width, shown_at.y + height};
  if (surface && gtk_widget_get_mapped(view.top) && !same_rect(shown, asked) &&
      !(view.place_asked_again && same_rect(*view.place_asked_again, asked))) {
    view.place_asked_again = asked;
    gdk_window_move_resize(surface, asked.left, asked.top, width_of(asked), height_of(asked));
  }
}

void gtk_presenter::take_growth_colour(gtk_view& view) {
  GdkWindow* surface = gtk_widget_get_window(view.top);
  if (!surface || !GDK_IS_X11_WINDOW(surface)) return;
  if (!view.growth_colour) {
    // Inside the corner: the edges the content may not cover yet lie outside.
    constexpr int inset = 40;
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(view.top), &width, &height);
    if (width <= inset || height <= inset) return;
    const auto corner = pixel_shown(view.top, width - inset, height - inset);
    if (!corner) return;
    view.growth_colour = corner->colour;
    view.growth_pixel = corner->value;
    view.grown_from_width = width;
    view.grown_from_height = height;
  }
  // The X server fills the grown part at once, before GTK draws.
  XSetWindowBackground(GDK_WINDOW_XDISPLAY(surface), GDK_WINDOW_XID(surface), view.growth_pixel);
}

// Over the canvas, under the child windows and hosted widgets.
gboolean gtk_presenter::on_client_draw(GtkWidget* client, cairo_t* cr, gpointer window) {
  const auto* view = presenter().view_of(static_cast<HWND>(window));
  if (!view || !view->growth_colour) return FALSE;
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(client), gtk_widget_get_allocated_height(client));
  cairo_rectangle(cr, 0, 0, view->grown_from_width, view->grown_from_height);
  gdk_cairo_set_source_rgba(cr, &*view->growth_colour);
  cairo_fill(cr);
  return FALSE;
}

void gtk_presenter::ask_maximized(gtk_view& view, bool maximized) {
  view.maximize_asked = maximized;
  maximized ? gtk_window_maximize(GTK_WINDOW(view.top)) : gtk_window_unmaximize(GTK_WINDOW(view.top));
}

void gtk_presenter::ask_minimized(gtk_view& view, bool minimized) {
  view.minimize_asked = minimized;
  minimized ? gtk_window_iconify(GTK_WINDOW(view.top)) : gtk_window_deiconify(GTK_WINDOW(view.top));
}

// The window manager shows the maximised state asked last, or the window left the screen: a move
// or resize that waited is applied now.
void gtk_presenter::settle_maximized(HWND window, gtk_view& view) {
  view.maximize_asked.reset();
  if (!view.geometry_waits || reported_maximized(view)) return;
  view.geometry_waits = false;
  view.last_own_change = std::chrono::steady_clock::now();
  if (const auto state = state_of(window)) move_top_window(view, *state);
}

void gtk_presenter::apply_visibility(HWND window, gtk_view& view, const window_state& state) {
  const bool visible = (state.style & WS_VISIBLE) && !kept_off_display(window, state);
  gtk_widget_set_visible(view.client, visible);
  if (!view.top) return;
  auto* top = GTK_WINDOW(view.top);
  gtk_window_set_accept_focus(top, takes_focus(state));
  if (!visible) {
    gtk_widget_hide(view.top);
    settle_maximized(window, view);
    view.minimize_asked.reset();
    return;
  }
  // Only what differs is asked: a request the window manager has granted already may undo a
  // later change of its own.
  const bool shown_minimized = minimized_on_screen(view);
  const bool maximized = state.style & WS_MAXIMIZE;
  const bool minimized = state.style & WS_MINIMIZE;
  // A minimised window keeps the maximised state the window manager shows it with again.
  if (!minimized && maximized != maximized_on_screen(view)) ask_maximized(view, maximized);
  // The window manager places a window mapped again anew unless its position is asked for.
  const bool showing = !gtk_widget_get_visible(view.top);
  if (showing) {
    move_to(top, state);
    note_asked(view, state);
  }
  gtk_widget_show(view.top);
  if (showing) note_brought_forward(view, server_time(view.top));
  apply_cursor(view.top, window);
  if (minimized != shown_minimized) ask_minimized(view, minimized);
}

// An owned window is transient for the program's window group (the root window as its
// WM_TRANSIENT_FOR), not for its owner: the window manager minimises a window's whole chain of
// owners with it, so a dialog minimised from outside (its window menu, a taskbar) would take
// the page it belongs to along. The group's transients stay above the group's other windows; the
// program minimises them with their owner (follow_owner_minimized). Each unowned window leads a
// group of its own with the windows it owns: another window shown on top comes above them.
void gtk_presenter::apply_owner(gtk_view& view, const window_state& state) {
  GdkWindow* surface = gtk_widget_get_window(view.top);
  if (!surface || !GDK_IS_X11_WINDOW(surface)) return;  // linked once realised
  Display* display = GDK_WINDOW_XDISPLAY(surface);
  const Window x_window = GDK_WINDOW_XID(surface);
  const HWND root_owner = state.owner ? GetAncestor(state.owner, GA_ROOTOWNER) : nullptr;
  const gtk_view* root_owner_view = root_owner ? view_of(root_owner) : nullptr;
  GdkWindow* leader = root_owner_view && root_owner_view->top ? gtk_widget_get_window(root_owner_view->top) : nullptr;
  gdk_window_set_group(surface, leader ? leader : surface);
  if (state.owner && view_of(state.owner)) {
    XSetTransientForHint(display, x_window, GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_window_get_screen(surface))));
  } else {
    XDeleteProperty(display, x_window, XA_WM_TRANSIENT_FOR);
  }
}

// The window manager minimises no transient of the group with its owner: the program does. An
// owner shown again brings back every owned window minimised, however it was: owned windows have
// no taskbar button of their own to be restored from.
void gtk_presenter::follow_owner_minimized(HWND owner, bool minimized) {
  for (auto& [window, view] : views_) {
    if (!view.top || window == owner || GetWindow(window, GW_OWNER) != owner || !IsWindowVisible(window)) continue;
    if (minimized != static_cast<bool>(IsIconic(window))) ask_minimized(view, minimized);
  }
}

// Whether `owner` is among the window's owners.
bool owned_through(HWND window, HWND owner) {
  for (HWND above = GetWindow(window, GW_OWNER); above; above = GetWindow(above, GW_OWNER)) {
    if (above == owner) return true;
  }
  return false;
}

// The window manager links a window to its owner only once it manages the owner: windows shown
// before their owner (or before it was made anew) get the link, their group and their place
// above it, again. So do the windows an owner given a new owner of its own owns.
void gtk_presenter::link_owned_windows(HWND owner) {
  for (auto& [window, view] : views_) {
    if (!view.top || window == owner || !owned_through(window, owner)) continue;
    if (const auto state = state_of(window)) apply_owner(view, *state);
  }
  raise_owned_windows(owner);
}

// Owned windows stay above their owner.
void gtk_presenter::raise_owned_windows(HWND owner) {
  for (const auto& [window, view] : views_) {
    if (!view.top || window == owner || GetWindow(window, GW_OWNER) != owner) continue;
    if (GdkWindow* surface = gtk_widget_get_window(view.top)) gdk_window_raise(surface);
  }
}

void gtk_presenter::apply_top_level_style(gtk_view& view, const window_state& state) {
  auto* top = GTK_WINDOW(view.top);
  gtk_window_set_decorated(top, (state.style & WS_CAPTION) == WS_CAPTION);
  GdkGeometry limits{};
  if (state.max_size) {
    limits.max_width = state.max_size->cx;
    limits.max_height = state.max_size->cy;
  }
  gtk_window_set_geometry_hints(top, nullptr, &limits, state.max_size ? GDK_HINT_MAX_SIZE : GdkWindowHints{});
  gtk_window_set_keep_above(top, (state.ex_style & WS_EX_TOPMOST) != 0 && !state.on_desktop);
  gtk_window_set_keep_below(top, state.on_desktop);
  // A desktop window: a window manager may lift a focused window that fills the monitor above
  // all others, but never a desktop window.
  if (state.on_desktop) {
    gtk_window_stick(top);
    gtk_window_set_type_hint(top, GDK_WINDOW_TYPE_HINT_DESKTOP);
  }
  gtk_window_set_skip_taskbar_hint(top, off_taskbar(state));
  gtk_window_set_skip_pager_hint(top, off_taskbar(state));
  gtk_window_set_accept_focus(top, takes_focus(state));
}

void gtk_presenter::place_hosted_widget(HWND window) {
  auto hosted = hosted_.find(window);
  auto* view = view_of(window);
  if (hosted == hosted_.end() || !view) return;
  GtkWidget* widget = hosted->second;
  if (gtk_widget_get_parent(widget) != view->client) {
    if (GtkWidget* old = gtk_widget_get_parent(widget)) {
      gtk_container_remove(GTK_CONTAINER(old), widget);
    }
    gtk_fixed_put(GTK_FIXED(view->client), widget, 0, 0);
  }
  RECT client;
  GetClientRect(window, &client);
  gtk_widget_set_size_request(widget, width_of(client), height_of(client));
  gtk_widget_show(widget);
}

void gtk_presenter::visibility_changed(HWND window) {
  auto* view = view_of(window);
  const auto state = state_of(window);
  if (!state) return;
  if (!view) {
    // A top-level window gets its GTK window when first shown; a child when its parent has.
    if (!(state->style & WS_VISIBLE)) return;
    ensure_view(window);
    return;
  }
  apply_visibility(window, *view, *state);
}

void gtk_presenter::geometry_changed(HWND window) {
  auto* view = view_of(window);
  const auto state = state_of(window);
  if (!view || !state) return;
  apply_geometry(*view, *state);
  place_hosted_widget(window);
  // Moved off every monitor or back onto one.
  if (view->top && (state->style & WS_VISIBLE) && gtk_widget_get_visible(view->top) == kept_off_display(window, *state)) {
    apply_visibility(window, *view, *state);
  }
}

void gtk_presenter::text_changed(HWND window) {
  auto* view = view_of(window);
  if (!view || !view->top) return;
  const auto state = state_of(window);
  if (!state) return;
  GError* error = nullptr;
  gchar* title = g_ucs4_to_utf8(reinterpret_cast<const gunichar*>(state->title.c_str()),
                                static_cast<glong>(state->title.size()), nullptr, nullptr, &error);
  if (title) gtk_window_set_title(GTK_WINDOW(view->top), title);
  g_free(title);
  g_clear_error(&error);
}

void gtk_presenter::z_order_changed(HWND window) {
  auto* view = view_of(window);
  if (!view || !view->top) return;
  GdkWindow* gdk_window = gtk_widget_get_window(view->top);
  if (!gdk_window) return;
  if (GetWindow(window, GW_HWNDPREV) == nullptr) {
    gdk_window_raise(gdk_window);
    raise_owned_windows(window);
  } else if (GetWindow(window, GW_HWNDNEXT) == nullptr) {
    gdk_window_lower(gdk_window);
  }
}

void gtk_presenter::style_changed(HWND window) {
  auto* view = view_of(window);
  const auto state = state_of(window);
  if (!view || !view->top || !state) return;
  // The visual of an X window is chosen when it is made.
  if (view->layered != ((state->ex_style & WS_EX_LAYERED) != 0)) {
    rebuild_view(window);
    return;
  }
  apply_top_level_style(*view, *state);
  apply_region(view->top, window);
}

void gtk_presenter::parent_changed(HWND window) {
  auto* view = view_of(window);
  const auto state = state_of(window);
  if (!view || !state) return;
  if (view->top && !state->parent) {
    apply_owner(*view, *state);  // a new owner
    link_owned_windows(window);
    return;
  }
  rebuild_view(window);
}

void gtk_presenter::rebuild_view(HWND window) {
  if (!view_of(window)) return;
  discard_view(window);
  ensure_view(window);
}

void gtk_presenter::activated(HWND window) {
  auto* view = view_of(window);
  if (view && view->top && gtk_widget_get_visible(view->top)) note_brought_forward(*view, activate_top_window(view->top));
}

void gtk_presenter::icon_changed(HWND window) {
  auto* view = view_of(window);
  const auto state = state_of(window);
  if (view && view->top && state) apply_icons(*view, *state);
}

void gtk_presenter::apply_icons(gtk_view& view, const window_state& state) {
  GList* icons = nullptr;
  for (HICON icon : {state.small_icon, state.big_icon}) {
    if (GdkPixbuf* pixbuf = pixbuf_of_icon(icon)) icons = g_list_append(icons, pixbuf);
  }
  gtk_window_set_icon_list(GTK_WINDOW(view.top), icons);
  g_list_free_full(icons, g_object_unref);
}

void gtk_presenter::destroyed(HWND window) {
  if (auto* view = view_of(window)) {
    g_signal_handlers_disconnect_by_data(view->top ? view->top : view->client, window);
  }
  discard_view(window);
  if (auto hosted = hosted_.find(window); hosted != hosted_.end()) {
    g_object_unref(hosted->second);
    hosted_.erase(hosted);
  }
}

void gtk_presenter::layered_frame_changed(HWND window, const RECT& area) {
  auto* view = view_of(window);
  if (view && view->top)
    gtk_widget_queue_draw_area(view->top, area.left, area.top, area.right - area.left, area.bottom - area.top);
}

void gtk_presenter::region_changed(HWND window) {
  auto* view = view_of(window);
  if (view && view->top) apply_region(view->top, window);
}

void gtk_presenter::layered_attributes_changed(HWND window) {
  auto* view = view_of(window);
  if (view && view->top) apply_layered_attributes(view->top, window);
}

void gtk_presenter::canvas_changed(HWND window) {
  auto* view = view_of(window);
  if (!view) return;
  // Drawn at its size: the canvas shows again where the window grew.
  const auto canvas = window_canvas_of(window);
  RECT client{};
  GetClientRect(window, &client);
  if (canvas && canvas->width >= width_of(client) && canvas->height >= height_of(client)) view->growth_colour.reset();
  gtk_widget_queue_draw(view->client);
}

void gtk_presenter::cursor_changed(HWND window) {
  // X cursors belong to the top-level GdkWindow: a child's cursor shows on the whole window.
  auto* view = view_of(GetAncestor(window, GA_ROOT));
  if (view && view->top) apply_cursor(view->top, window);
}

void gtk_presenter::capture_changed(HWND window) {
  auto* view = window ? view_of(GetAncestor(window, GA_ROOT)) : nullptr;
  hold_pointer(view ? view->top : nullptr);
}

bool gtk_presenter::host(HWND window, GtkWidget* widget) {
  if (!win::detail::is_local_window(window)) return false;
  if (auto old = hosted_.find(window); old != hosted_.end()) {
    if (old->second == widget) return true;
    if (GtkWidget* parent = gtk_widget_get_parent(old->second)) {
      gtk_container_remove(GTK_CONTAINER(parent), old->second);
    }
    g_object_unref(old->second);
    hosted_.erase(old);
  }
  if (!widget) return true;
  hosted_[window] = GTK_WIDGET(g_object_ref_sink(widget));
  place_hosted_widget(window);
  return true;
}

GtkWidget* gtk_presenter::hosted(HWND window) const {
  auto it = hosted_.find(window);
  return it == hosted_.end() ? nullptr : it->second;
}

void gtk_presenter::reallocate_hosted_widgets() const {
  for (const auto& [window, widget] : hosted_) gtk_widget_queue_resize(widget);
}

// Where the table places the window less where the display shows its client area. With
// `on_its_way`, a place the window was asked to take stands for the table's place it was asked
// from: a move reaches the table at once but the display later, through the window manager. Any
// other place is the window manager's, which the table takes once it is quiet: meanwhile the
// window's client area is where the table places it.
std::optional<POINT> gtk_presenter::table_offset(HWND window, bool on_its_way) {
  auto* view = view_of(window);
  GdkWindow* surface = view && view->top ? gtk_widget_get_window(view->top) : nullptr;
  RECT held{};
  if (!surface || !GetWindowRect(window, &held)) return std::nullopt;
  int x = 0;
  int y = 0;
  gdk_window_get_origin(surface, &x, &y);
  const POINT shown{x, y};
  const POINT at = on_its_way && shows_own_corner(*view, shown) ? table_point_of(window, shown) : POINT{held.left, held.top};
  return POINT{at.x - shown.x, at.y - shown.y};
}

GtkWindow* gtk_presenter::top_window_of(HWND window) const {
  auto it = views_.find(GetAncestor(window, GA_ROOT));
  return it == views_.end() || !it->second.top ? nullptr : GTK_WINDOW(it->second.top);
}

HWND gtk_presenter::window_of(GtkWidget* widget) const {
  for (; widget; widget = gtk_widget_get_parent(widget)) {
    if (auto* window = g_object_get_data(G_OBJECT(widget), window_key)) {
      return static_cast<HWND>(window);
    }
    for (const auto& [handle, hosted] : hosted_) {
      if (hosted == widget) return handle;
    }
  }
  return nullptr;
}

gboolean gtk_presenter::on_delete(GtkWidget*, GdkEvent*, gpointer window) {
  // A close the user asked for before the program last brought the window forward (a second
  // start's hand-over handled ahead of it while the program was busy) is not for the window as it
  // is now. The request's time, when it has one, is the display's last user time by now.
  const auto* view = presenter().view_of(static_cast<HWND>(window));
  const guint32 asked_at = last_user_time();
  if (view && view->brought_forward_at && asked_at != view->user_time_then &&
      server_time_is_later(view->brought_forward_at, asked_at)) {
    return TRUE;
  }
  // The close button is the system's close command; the window decides (DefWindowProcW
  // destroys it).
  SendMessageW(static_cast<HWND>(window), WM_SYSCOMMAND, SC_CLOSE, 0);
  return TRUE;
}

// The place the window shows on the display becomes its place in the table.
void record_shown_place(HWND window, const RECT& shown) {
  take_queued_layout_step();
  const POINT at = table_point_of(window, {shown.left, shown.top});
  const RECT rect{at.x, at.y, at.x + width_of(shown), at.y + height_of(shown)};
  RECT held{};
  if (GetWindowRect(window, &held) && same_rect(held, rect)) return;
  record_user_geometry(window, rect);
}

gboolean gtk_presenter::on_configure(GtkWidget* widget, GdkEventConfigure* event,
                                     gpointer window) {
  const auto handle = static_cast<HWND>(window);
  auto* view = presenter().view_of(handle);
  if (!view || view->geometry_waits) return FALSE;
  POINT on_display{};
  gtk_window_get_position(GTK_WINDOW(widget), &on_display.x, &on_display.y);
  const RECT shown{on_display.x, on_display.y, on_display.x + event->width, on_display.y + event->height};
  if (shows_asked_place(*view, shown)) {
    note_own_place_shown(*view, shown);
    presenter().ask_last_place_again(*view);
    return FALSE;
  }
  // Soon after a request the window manager may still be on its way (leaving a state, answering
  // an earlier request): the place it shows once it is quiet is the window's, kept on a monitor or
  // fitted to one as the window manager saw fit.
  if (asked_lately(*view) || shows_place_before_requests(*view, shown)) {
    presenter().check_place_later(handle, *view);
    return FALSE;
  }
  note_own_place_shown(*view, shown);
  record_shown_place(handle, shown);
  return FALSE;
}

void gtk_presenter::check_place_later(HWND window, gtk_view& view) {
  if (std::exchange(view.place_check_pending, true)) return;
  g_timeout_add(static_cast<guint>(own_change_echo.count()), on_place_check, window);
}

gboolean gtk_presenter::on_place_check(gpointer window) {
  const auto handle = static_cast<HWND>(window);
  auto* view = presenter().view_of(handle);
  if (!view) return G_SOURCE_REMOVE;
  view->place_check_pending = false;
  if (view->geometry_waits || !view->top || !gtk_widget_get_mapped(view->top)) return G_SOURCE_REMOVE;
  RECT shown{};
  gtk_window_get_position(GTK_WINDOW(view->top), &shown.left, &shown.top);
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(view->top), &width, &height);
  shown.right = shown.left + width;
  shown.bottom = shown.top + height;
  if (asked_lately(*view) || shows_place_before_requests(*view, shown)) {
    presenter().check_place_later(handle, *view);
    return G_SOURCE_REMOVE;
  }
  const bool asked = shows_asked_place(*view, shown);
  note_own_place_shown(*view, shown);
  if (asked) {
    presenter().ask_last_place_again(*view);
  } else {
    record_shown_place(handle, shown);
  }
  return G_SOURCE_REMOVE;
}

// The window manager's states as read now: a state that was changed back and forth before it was
// read reports no change, so the answer to what was asked is looked for at each change.
gboolean gtk_presenter::on_property(GtkWidget*, GdkEventProperty* event, gpointer window) {
  auto* view = presenter().view_of(static_cast<HWND>(window));
  if (view && maximized_on_screen(*view) == reported_maximized(*view) &&
      event->atom == gdk_atom_intern_static_string("_NET_WM_STATE")) {
    presenter().settle_maximized(static_cast<HWND>(window), *view);
  }
  return FALSE;
}

// The link to the window group is a property of the X window, which exists from now on.
void gtk_presenter::on_realize(GtkWidget*, gpointer window) {
  const auto handle = static_cast<HWND>(window);
  auto* view = presenter().view_of(handle);
  const auto state = state_of(handle);
  if (view && view->top && state && !state->parent) presenter().apply_owner(*view, *state);
}

// The window manager places a window it has just taken on as it sees fit, below the active one
// at times, and lets a raise asked before go: the foreground window is raised again.
// A window it maps is not minimised, though it may have minimised and shown it again (with its
// owner) before GDK read the state, which then reports no change.
gboolean gtk_presenter::on_map(GtkWidget* top, GdkEvent*, gpointer window) {
  const auto handle = static_cast<HWND>(window);
  if (auto* view = presenter().view_of(handle)) {
    if (view->minimize_asked == false) view->minimize_asked.reset();
    if (!view->minimize_asked && IsIconic(handle)) {
      record_user_show_state(handle, false, reported_maximized(*view));
      presenter().follow_owner_minimized(handle, false);
    }
  }
  presenter().link_owned_windows(handle);
  if (GdkWindow* surface = gtk_widget_get_window(top); surface && GetForegroundWindow() == handle) gdk_window_raise(surface);
  return FALSE;
}

// The window manager unmaps a window it minimises.
gboolean gtk_presenter::on_unmap(GtkWidget*, GdkEvent*, gpointer window) {
  auto* view = presenter().view_of(static_cast<HWND>(window));
  if (view && view->minimize_asked == true) view->minimize_asked.reset();
  return FALSE;
}

// GDK reads every change waiting on the connection before it reports the first: a report of a
// state the window has left since is stale, the report of the state it shows now follows it.
// Taken, a stale minimise would minimise the window again after it was brought back.
bool stale_report(GtkWidget* top, const GdkEventWindowState& event, GdkWindowState states) {
  GdkWindow* surface = gtk_widget_get_window(top);
  return surface && (gdk_window_get_state(surface) & states) != (event.new_window_state & states);
}

gboolean gtk_presenter::on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer window) {
  constexpr auto states = static_cast<GdkWindowState>(GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED);
  if (!(event->changed_mask & states) || (event->new_window_state & GDK_WINDOW_STATE_WITHDRAWN)) return FALSE;
  if (stale_report(widget, *event, states)) return FALSE;
  const auto handle = static_cast<HWND>(window);
  const bool maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  if (auto* view = presenter().view_of(handle); view && (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)) {
    // The answer to an earlier request: the one asked last is still on its way.
    if (view->maximize_asked.value_or(maximized) != maximized) return FALSE;
  }
  const bool minimized = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  if (auto* view = presenter().view_of(handle); view && (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) {
    if (view->minimize_asked.value_or(minimized) != minimized) return FALSE;
    view->minimize_asked.reset();
  }
  record_user_show_state(handle, minimized, maximized);
  if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) presenter().follow_owner_minimized(handle, minimized);
  return FALSE;
}

}  // namespace

window_presenter& gtk_window_presenter() { return presenter(); }

void reallocate_hosted_widgets() { presenter().reallocate_hosted_widgets(); }

std::optional<POINT> table_offset(HWND window, bool on_its_way) { return presenter().table_offset(window, on_its_way); }

}  // namespace win::detail

namespace win {

bool host_widget(HWND window, GtkWidget* widget) {
  if (!on_gui_thread() || current_gui_backend() != gui_backend::gtk) return false;
  return detail::presenter().host(window, widget);
}

GtkWidget* hosted_widget(HWND window) {
  return on_gui_thread() ? detail::presenter().hosted(window) : nullptr;
}

GtkWindow* gtk_window_of(HWND window) {
  return on_gui_thread() ? detail::presenter().top_window_of(window) : nullptr;
}

HWND window_of_widget(GtkWidget* widget) {
  return on_gui_thread() ? detail::presenter().window_of(widget) : nullptr;
}

}  // namespace win
