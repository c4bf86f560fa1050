// Tray icons as XEmbed tray items (GtkStatusIcon), and the watch for a new tray manager: each
// manager that takes the tray announces itself to the root window with a MANAGER message.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <map>
#include <string>

#include "platform/win/detail/tray_host.h"
#include "platform/win/core/codepage.h"
#include "platform/win/gtk/gtk_backends.h"
#include "platform/win/gtk/gtk_icons.h"
#include "platform/win/messages.h"
#include "platform/win/tray.h"

G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // GtkStatusIcon is GTK 3's XEmbed tray item

namespace win::detail {
namespace {

// The tray shows every icon at one size, whatever size it was loaded at.
constexpr int tray_icon_size = 24;

std::string utf8_of(const std::wstring& text) {
  return wide_to_multibyte(code_page::utf8, text).value_or("");
}

// The icon's picture at the tray's size; a transparent one for a null or dead icon (the item
// keeps its place).
GdkPixbuf* pixbuf_of(HICON icon) {
  GdkPixbuf* pixbuf = pixbuf_of_icon(icon);
  if (!pixbuf) {
    GdkPixbuf* blank = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, tray_icon_size, tray_icon_size);
    gdk_pixbuf_fill(blank, 0);
    return blank;
  }
  if (gdk_pixbuf_get_width(pixbuf) == tray_icon_size && gdk_pixbuf_get_height(pixbuf) == tray_icon_size) return pixbuf;
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, tray_icon_size, tray_icon_size, GDK_INTERP_BILINEAR);
  g_object_unref(pixbuf);
  return scaled;
}

struct tray_item {
  tray_key key;
  GtkStatusIcon* icon = nullptr;
};

gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  const auto* item = static_cast<tray_item*>(data);
  if (event->type == GDK_2BUTTON_PRESS && event->button == 1) {
    tray_icon_clicked(item->key.window, item->key.id, WM_LBUTTONDBLCLK);
  }
  return TRUE;
}

gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  const auto* item = static_cast<tray_item*>(data);
  if (event->button == 3) tray_icon_clicked(item->key.window, item->key.id, WM_RBUTTONUP);
  return TRUE;
}

GdkFilterReturn filter_manager_messages(GdkXEvent* native, GdkEvent*, gpointer) {
  const auto* event = static_cast<XEvent*>(native);
  if (event->type != ClientMessage) return GDK_FILTER_CONTINUE;
  Display* display = event->xclient.display;
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
  if (event->xclient.message_type == XInternAtom(display, "MANAGER", False) &&
      static_cast<Atom>(event->xclient.data.l[1]) == XInternAtom(display, selection.c_str(), False)) {
    tray_manager_started();
  }
  return GDK_FILTER_CONTINUE;
}

// MANAGER goes to the root window with StructureNotifyMask.
void watch_tray_managers() {
  GdkWindow* root = gdk_get_default_root_window();
  gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) |
                                                        GDK_STRUCTURE_MASK));
  gdk_window_add_filter(root, filter_manager_messages, nullptr);
}

class gtk_tray final : public tray_host {
 public:
  gtk_tray() { watch_tray_managers(); }

  void show(const tray_key& key, HICON icon, const std::wstring& tip) override {
    tray_item& item = item_of(key);
    GdkPixbuf* pixbuf = pixbuf_of(icon);
    gtk_status_icon_set_from_pixbuf(item.icon, pixbuf);
    g_object_unref(pixbuf);
    gtk_status_icon_set_tooltip_text(item.icon, utf8_of(tip).c_str());
    gtk_status_icon_set_visible(item.icon, TRUE);
  }

  void remove(const tray_key& key) override {
    const auto it = items_.find(key);
    if (it == items_.end()) return;
    g_signal_handlers_disconnect_by_data(it->second->icon, it->second);
    gtk_status_icon_set_visible(it->second->icon, FALSE);
    g_object_unref(it->second->icon);
    delete it->second;
    items_.erase(it);
  }

  bool embedded(const tray_key& key) override {
    const auto it = items_.find(key);
    return it != items_.end() && gtk_status_icon_is_embedded(it->second->icon);
  }

  unsigned long x_window(const tray_key& key) override {
    return embedded(key) ? gtk_status_icon_get_x11_window_id(items_.at(key)->icon) : 0;
  }

 private:
  tray_item& item_of(const tray_key& key) {
    auto& item = items_[key];
    if (!item) {
      item = new tray_item{key, gtk_status_icon_new()};
      g_signal_connect(item->icon, "button-press-event", G_CALLBACK(on_button_press), item);
      g_signal_connect(item->icon, "button-release-event", G_CALLBACK(on_button_release), item);
    }
    return *item;
  }

  std::map<tray_key, tray_item*> items_;
};

}  // namespace

tray_host& gtk_tray_host() {
  static gtk_tray host;
  return host;
}

}  // namespace win::detail

G_GNUC_END_IGNORE_DEPRECATIONS
