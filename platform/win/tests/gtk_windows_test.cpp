// Windows shown through GTK (needs X): top-level windows, child windows hosting a widget.
#include <gtest/gtest.h>

#include "platform/win/gtk/gtk_host.h"
#include "platform/win/windows.h"
#include "tests/support/gui_thread_fixture.h"

namespace {

// Runs each test on the GTK backend's GUI thread. SetUp registers a class whose procedure is
// DefWindowProcW, and every window made by create uses that class.
class gtk_windows_test : public test_support::gui_thread_test {
 protected:
  gtk_windows_test() : gui_thread_test(win::gui_backend::gtk) {}
  void SetUp() override {
    gui_thread_test::SetUp();
    // When the base fixture has marked the test skipped, no class is registered and the test body
    // does not run.
    if (IsSkipped()) return;
    WNDCLASSEXW window_class;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.lpszClassName = L"GtkWindowsTest";
    RegisterClassExW(&window_class);
  }
  // Turns the rectangle's edges into a position and a size. For example, {100, 120, 400, 320}
  // becomes x 100, y 120, width 300 and height 200. The menu, instance and creation data are all
  // null.
  HWND create(HWND parent, DWORD style, RECT rect, const wchar_t* title = L"") {
    return CreateWindowExW(0, L"GtkWindowsTest", title, style, rect.left, rect.top,
                           rect.right - rect.left, rect.bottom - rect.top, parent, nullptr,
                           nullptr, nullptr);
  }
  // The widget's position inside its top-level window and its size, once laid out.
  RECT placement(GtkWidget* widget) {
    // The allocation gives only the size. The position comes from translating the widget's origin
    // into its top-level. For example, an origin at 15,25 with a 100 by 50 allocation gives {15,
    // 25, 115, 75}.
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    int x = 0;
    int y = 0;
    gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x, &y);
    return {x, y, x + allocation.width, y + allocation.height};
  }
  // Layout follows a move asynchronously, so this pumps until all four edges match. It returns
  // false if pump_until gives up first.
  bool laid_out_at(GtkWidget* widget, RECT expected) {
    return pump_until([&] {
      const RECT got = placement(widget);
      return got.left == expected.left && got.top == expected.top &&
             got.right == expected.right && got.bottom == expected.bottom;
    });
  }
};

TEST_F(gtk_windows_test, a_visible_top_level_window_is_a_gtk_window_of_its_size_and_place) {
  HWND hidden = create(nullptr, WS_POPUP, {0, 0, 50, 50});
  HWND shown = create(nullptr, WS_POPUP | WS_VISIBLE, {100, 120, 400, 320}, L"Cashier 收银");
  // A window that has never been shown has no GTK window yet.
  EXPECT_EQ(win::gtk_window_of(hidden), nullptr) << "a hidden window has no GTK window";
  GtkWindow* window = win::gtk_window_of(shown);
  ASSERT_NE(window, nullptr);
  // Mapping is asynchronous, so the title and geometry are checked only after the window is
  // mapped.
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  EXPECT_STREQ(gtk_window_get_title(window), "Cashier 收银");
  ASSERT_TRUE(pump_until([&] {
    int x = 0, y = 0, width = 0, height = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &x, &y);
    gtk_window_get_size(window, &width, &height);
    // The expected values come from the create rectangle: the origin is 100,120 and the size is
    // 400-100 by 320-120, which is 300 by 200.
    return x == 100 && y == 120 && width == 300 && height == 200;
  }));

  ShowWindow(shown, SW_HIDE);
  // This is checked without pumping, so hiding clears GTK visibility at once.
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
  ShowWindow(hidden, SW_SHOW);
  // Showing the hidden window later gives it a GTK window.
  EXPECT_NE(win::gtk_window_of(hidden), nullptr);
}

TEST_F(gtk_windows_test, a_child_window_moves_and_shows_its_hosted_widget) {
  HWND top = create(nullptr, WS_POPUP | WS_VISIBLE, {50, 50, 450, 350});
  // The panel sits at 5,5 in the top-level and the child at 10,20 in the panel. So the hosted
  // widget should start at 15,25 in the top-level.
  HWND panel = create(top, WS_CHILD | WS_VISIBLE, {5, 5, 305, 205});
  HWND child = create(panel, WS_CHILD | WS_VISIBLE, {10, 20, 110, 70});
  GtkWidget* content = gtk_drawing_area_new();
  ASSERT_TRUE(win::host_widget(child, content));
  EXPECT_EQ(win::hosted_widget(child), content);
  EXPECT_EQ(win::window_of_widget(content), child);
  // Child windows have no GTK window of their own; they report their top-level's.
  EXPECT_EQ(win::gtk_window_of(child), win::gtk_window_of(top));

  EXPECT_TRUE(laid_out_at(content, {15, 25, 115, 75}));
  // The new size is 150 by 90, and the child now sits at 30,40 in the panel. With the panel offset
  // of 5,5 this gives {35, 45, 185, 135}.
  MoveWindow(child, 30, 40, 150, 90, TRUE);
  EXPECT_TRUE(laid_out_at(content, {35, 45, 185, 135}));
  // Moving the panel to 0,0 removes the 5,5 offset, so the widget lands at {30, 40, 180, 130}.
  MoveWindow(panel, 0, 0, 300, 200, TRUE);
  EXPECT_TRUE(laid_out_at(content, {30, 40, 180, 130})) << "an ancestor's move carries it";

  ShowWindow(child, SW_HIDE);
  // gtk_widget_is_visible also checks the widget's ancestors, unlike the plain visible flag.
  EXPECT_TRUE(pump_until([&] { return !gtk_widget_is_visible(content); }));
  ShowWindow(child, SW_SHOW);
  EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(content); }));

  // The extra reference keeps the widget alive after its window is destroyed, so its parent can
  // still be read. The unref below drops that reference.
  g_object_ref(content);
  DestroyWindow(top);
  EXPECT_EQ(gtk_widget_get_parent(content), nullptr) << "the widget leaves with its window";
  g_object_unref(content);
}

// A child reaching past its window (a page's view the window does not resize) is cut at the
// window's edges: it holds neither the window's size nor its minimum (the window manager's hint).
TEST_F(gtk_windows_test, a_window_shrinks_below_a_child_that_reaches_past_it) {
  HWND top = create(nullptr, WS_POPUP | WS_VISIBLE, {0, 0, 600, 400});
  HWND panel = create(top, WS_CHILD | WS_VISIBLE, {0, 0, 600, 400});
  GtkWidget* content = gtk_drawing_area_new();
  ASSERT_TRUE(win::host_widget(panel, content));
  GtkWindow* window = win::gtk_window_of(top);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(content); }));
  // The top-level shrinks from 600 by 400 to 300 by 200 while the panel stays at 600 by 400.
  MoveWindow(top, 50, 60, 300, 200, TRUE);
  EXPECT_TRUE(pump_until([&] {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    return width == 300 && height == 200;
  }));
  GtkRequisition minimum{};
  // Only the minimum size is asked for; the natural size is not requested.
  gtk_widget_get_preferred_size(GTK_WIDGET(window), &minimum, nullptr);
  EXPECT_EQ(minimum.width, 300);
  EXPECT_EQ(minimum.height, 200);
  EXPECT_TRUE(laid_out_at(content, {0, 0, 600, 400})) << "the child keeps its own size";
}

TEST_F(gtk_windows_test, a_hosted_widget_of_a_hidden_window_appears_when_it_is_shown) {
  HWND top = create(nullptr, WS_POPUP, {0, 0, 200, 100});
  HWND child = create(top, WS_CHILD | WS_VISIBLE, {0, 0, 200, 100});
  GtkWidget* content = gtk_drawing_area_new();
  ASSERT_TRUE(win::host_widget(child, content));
  // Hosting works while the top-level is hidden, but the widget gets no GTK parent until the
  // top-level is shown.
  EXPECT_EQ(gtk_widget_get_parent(content), nullptr);
  ShowWindow(top, SW_SHOWNORMAL);
  EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(content); }));
}

TEST_F(gtk_windows_test, the_close_button_is_the_system_close_command) {
  HWND top = create(nullptr, WS_OVERLAPPEDWINDOW | WS_VISIBLE, {10, 10, 210, 110});
  std::vector<WPARAM> commands;
  // The recorder keeps each WM_SYSCOMMAND's wParam and passes every message on to the procedure it
  // replaced, so the default handling still closes the window.
  win::window_procedure previous = win::subclass_window(top, [&](HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_SYSCOMMAND) commands.push_back(wp);
    return previous(w, m, wp, lp);
  });
  GtkWindow* window = win::gtk_window_of(top);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  gtk_window_close(window);
  EXPECT_TRUE(pump_until([&] { return !IsWindow(top); }));
  // One close gives exactly one system command, SC_CLOSE.
  EXPECT_EQ(commands, std::vector<WPARAM>{SC_CLOSE});
}

}  // namespace
