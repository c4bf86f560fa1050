// Pop-up menus as GtkMenus at a screen point, run in a nested main loop until an item is
// chosen, the menu is dismissed or a quit comes.
#include <gtk/gtk.h>

#include <string>

#include "platform/win/detail/gui_queue.h"
#include "platform/win/detail/menu_runner.h"
#include "platform/win/detail/monitor_source.h"
#include "platform/win/core/codepage.h"
#include "platform/win/gtk/gtk_backends.h"

namespace win::detail {
namespace {

std::string utf8_of(const std::wstring& text) {
  return wide_to_multibyte(code_page::utf8, text).value_or("");
}

// Another client may hold the pointer or keyboard for a moment: the menu, which needs both,
// tries again this often before it counts as dismissed.
constexpr int popup_tries = 10;
constexpr guint popup_retry_ms = 50;

struct menu_run {
  GMainLoop* loop = nullptr;
  GtkWidget* menu = nullptr;
  UINT chosen = 0;
  POINT at{};  // on the display
  int tries = 0;
  guint retry_source = 0;  // while the menu tries again
};

void on_item_activated(GtkMenuItem* item, gpointer data) {
  static_cast<menu_run*>(data)->chosen =
      GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "command"));
}

void on_menu_deactivated(GtkMenuShell*, gpointer data) {
  g_main_loop_quit(static_cast<menu_run*>(data)->loop);
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // gtk_menu_popup places a menu at any screen point
// At the point, opening left and upward where the monitor has no room to the right or below
// (a tray menu at the bottom of the screen opens above the pointer), as Windows places it.
void place_at_point(GtkMenu* menu, gint* x, gint* y, gboolean* push_in, gpointer data) {
  const auto* run = static_cast<menu_run*>(data);
  GtkRequisition size{};
  gtk_widget_get_preferred_size(GTK_WIDGET(menu), nullptr, &size);
  GdkRectangle area{run->at.x, run->at.y, size.width, size.height};
  if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(gdk_display_get_default(), run->at.x, run->at.y))
    gdk_monitor_get_geometry(monitor, &area);
  *x = run->at.x + size.width > area.x + area.width ? run->at.x - size.width : run->at.x;
  *y = run->at.y + size.height > area.y + area.height ? run->at.y - size.height : run->at.y;
  *push_in = TRUE;
}

// Whether the menu is up.
bool pop_up(menu_run& run) {
  ++run.tries;
  gtk_menu_popup(GTK_MENU(run.menu), nullptr, nullptr, place_at_point, &run, 0,
                 gtk_get_current_event_time());
  return gtk_widget_get_visible(run.menu);
}
G_GNUC_END_IGNORE_DEPRECATIONS

gboolean pop_up_again(gpointer data) {
  auto& run = *static_cast<menu_run*>(data);
  if (!pop_up(run) && run.tries < popup_tries) return G_SOURCE_CONTINUE;
  if (!gtk_widget_get_visible(run.menu)) g_main_loop_quit(run.loop);
  run.retry_source = 0;
  return G_SOURCE_REMOVE;
}

GtkWidget* build_menu(const std::vector<menu_item>& items, menu_run& run) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(utf8_of(item.text).c_str());
    g_object_set_data(G_OBJECT(entry), "command", GUINT_TO_POINTER(item.command));
    g_signal_connect(entry, "activate", G_CALLBACK(on_item_activated), &run);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  g_signal_connect(menu, "deactivate", G_CALLBACK(on_menu_deactivated), &run);
  gtk_widget_show_all(menu);
  return menu;
}

class gtk_menus final : public menu_runner {
 public:
  UINT run(const std::vector<menu_item>& items, POINT at, HWND) override {
    menu_run run;
    run.at = display_point(at);
    run.loop = g_main_loop_new(nullptr, FALSE);
    run.menu = build_menu(items, run);
    // Ends when the menu is dismissed, could not take the pointer and keyboard at all, or a quit
    // came: the menu is popped down with nothing chosen.
    nested_loop_scope nested([&run] {
      gtk_menu_popdown(GTK_MENU(run.menu));
      g_main_loop_quit(run.loop);
    });
    if (!pop_up(run)) run.retry_source = g_timeout_add(popup_retry_ms, pop_up_again, &run);
    g_main_loop_run(run.loop);
    if (run.retry_source) g_source_remove(run.retry_source);
    gtk_widget_destroy(run.menu);
    g_main_loop_unref(run.loop);
    return nested.leave() ? 0 : run.chosen;
  }
};

}  // namespace

menu_runner& gtk_menu_runner() {
  static gtk_menus runner;
  return runner;
}

}  // namespace win::detail
