// Pop-up menus as GtkMenus at a screen point, run in a nested main loop until an item is
// chosen or the menu is dismissed.
#include <gtk/gtk.h>

#include <string>

#include "platform/win/detail/menu_runner.h"
#include "platform/win/codepage.h"
#include "platform/win/gtk/gtk_backends.h"

namespace win::detail {
namespace {

std::string utf8_of(const std::wstring& text) {
  return wide_to_multibyte(code_page::utf8, text).value_or("");
}

struct menu_run {
  GMainLoop* loop = nullptr;
  UINT chosen = 0;
  POINT at{};
};

void on_item_activated(GtkMenuItem* item, gpointer data) {
  static_cast<menu_run*>(data)->chosen =
      GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "command"));
}

void on_menu_deactivated(GtkMenuShell*, gpointer data) {
  g_main_loop_quit(static_cast<menu_run*>(data)->loop);
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // gtk_menu_popup places a menu at any screen point
void place_at_point(GtkMenu*, gint* x, gint* y, gboolean* push_in, gpointer data) {
  const auto* run = static_cast<menu_run*>(data);
  *x = run->at.x;
  *y = run->at.y;
  *push_in = TRUE;
}

void pop_up(GtkWidget* menu, menu_run& run) {
  gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, place_at_point, &run, 0,
                 gtk_get_current_event_time());
}
G_GNUC_END_IGNORE_DEPRECATIONS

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
    run.at = at;
    run.loop = g_main_loop_new(nullptr, FALSE);
    GtkWidget* menu = build_menu(items, run);
    pop_up(menu, run);
    // A menu that could not take the pointer and keyboard is not shown: dismissed.
    if (gtk_widget_get_visible(menu)) g_main_loop_run(run.loop);
    gtk_widget_destroy(menu);
    g_main_loop_unref(run.loop);
    return run.chosen;
  }
};

}  // namespace

menu_runner& gtk_menu_runner() {
  static gtk_menus runner;
  return runner;
}

}  // namespace win::detail
