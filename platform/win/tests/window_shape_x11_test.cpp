// Window regions, opacity and colour keys on the X display as a user meets them (needs X, a
// window manager, and a compositing manager, which the fixture starts when none runs): the X
// shape read back, the opacity property, and the composited screen.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/win/gtk/gtk_host.h"
#include "platform/win/tests/x11_screen.h"
#include "platform/win/windows.h"
#include "tests/support/gui_thread_fixture.h"

namespace {

constexpr COLORREF white = RGB(255, 255, 255);

struct rect_list {
  std::vector<RECT> rects;
  // Rectangles are compared in order, so the same set listed in another order does not match.
  bool operator==(const rect_list& other) const {
    if (rects.size() != other.rects.size()) return false;
    for (std::size_t i = 0; i < rects.size(); ++i) {
      const RECT& a = rects[i];
      const RECT& b = other.rects[i];
      if (a.left != b.left || a.top != b.top || a.right != b.right || a.bottom != b.bottom) return false;
    }
    return true;
  }
};

// This lets gtest print a rect_list in failure messages.
std::ostream& operator<<(std::ostream& out, const rect_list& list) {
  for (const RECT& r : list.rects) out << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
  return out;
}

// Draws white with a green square at (10, 10) of 20 x 20: a child whose drawing the key meets.
gboolean draw_white_with_green(GtkWidget*, cairo_t* cr, gpointer) {
  // The whole child is painted white, then a green square from (10,10) to (30,30) is filled. It
  // returns TRUE, so no other draw handler runs.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 1, 0);
  cairo_rectangle(cr, 10, 10, 20, 20);
  cairo_fill(cr);
  return TRUE;
}

class window_shape_x11_test : public test_support::gui_thread_test {
 protected:
  window_shape_x11_test() : gui_thread_test(win::gui_backend::gtk) {}

  void SetUp() override {
    gui_thread_test::SetUp();
    if (IsSkipped()) return;
    // The screen is opened only after the skip check, and TearDown resets it before the base
    // fixture tears down.
    screen_.emplace();
    ASSERT_TRUE(screen_->start_compositor()) << "xcompmgr is needed to read blending back";
    WNDCLASSEXW window_class;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.lpszClassName = L"ShapeX11Test";
    RegisterClassExW(&window_class);
  }
  void TearDown() override {
    screen_.reset();
    gui_thread_test::TearDown();
  }

  // Topmost: other suites' windows on the shared display stay below.
  HWND create(DWORD ex_style, RECT rect, DWORD visible = WS_VISIBLE) {
    // Every window is a topmost tool window with WS_POPUP, plus WS_VISIBLE unless the caller
    // passes 0.
    HWND window = CreateWindowExW(ex_style | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, L"ShapeX11Test", L"", WS_POPUP | visible, rect.left,
                                  rect.top, rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr, nullptr,
                                  nullptr);
    EXPECT_NE(window, nullptr);
    return window;
  }

  bool mapped(HWND window) {
    // A window counts as mapped only once its GtkWindow exists and GTK reports it mapped.
    return pump_until([&] {
      GtkWindow* top = win::gtk_window_of(window);
      return top && gtk_widget_get_mapped(GTK_WIDGET(top));
    });
  }

  // A window filled with blue, mapped, for others to be seen over.
  HWND blue_window(const RECT& rect) {
    HWND window = create(0, rect);
    EXPECT_TRUE(mapped(window));
    // The fill uses client coordinates, so the whole window turns blue.
    fill(window, {0, 0, rect.right - rect.left, rect.bottom - rect.top}, RGB(0, 0, 255));
    return window;
  }

  void fill(HWND window, const RECT& rect, COLORREF colour) {
    HDC dc = GetDC(window);
    HBRUSH brush = CreateSolidBrush(colour);
    EXPECT_TRUE(FillRect(dc, &rect, brush));
    DeleteObject(brush);
    ReleaseDC(window, dc);
  }

  rect_list x_shape(HWND window, int kind) { return x_shape_of(test_support::x_window_of(window), kind); }
  rect_list x_shape_of(Window x_window, int kind) {
    // XSync makes the server handle earlier requests before the shape is read.
    XSync(display(), False);
    int count = 0;
    int ordering = 0;
    rect_list out;
    // A missing or empty shape gives count 0, and rects is freed only when it is non-null.
    XRectangle* rects = XShapeGetRectangles(display(), x_window, kind, &count, &ordering);
    for (int i = 0; i < count; ++i) {
      // XRectangle has x, y, width and height, while RECT has an exclusive right and bottom. x 3
      // with width 4 gives left 3, right 7.
      out.rects.push_back({rects[i].x, rects[i].y, rects[i].x + rects[i].width, rects[i].y + rects[i].height});
    }
    if (rects) XFree(rects);
    return out;
  }

  std::optional<unsigned long> opacity_property(HWND window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XSync(display(), False);
    const Atom name = XInternAtom(display(), "_NET_WM_WINDOW_OPACITY", False);
    if (XGetWindowProperty(display(), test_support::x_window_of(window), name, 0, 1, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) != Success || !data) {
      return std::nullopt;
    }
    // Xlib hands 32-bit items over as longs, sign-extended.
    const unsigned long value = count ? *reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul : 0;
    XFree(data);
    if (!count) return std::nullopt;
    return value;
  }

  bool screen_shows(int x, int y, unsigned long colour) {
    // The screen is polled for up to 10 s, because the compositor redraws after a delay.
    return pump_until([&] { return screen_->pixel(x, y) == colour; }, std::chrono::seconds(10));
  }
  // Each of red, green and blue within `tolerance` of `colour`'s.
  bool screen_shows_about(int x, int y, unsigned long colour, int tolerance) {
    return pump_until([&] {
      const unsigned long seen = screen_->pixel(x, y);
      // Shifts 0, 8 and 16 take blue, green and red from 0xRRGGBB. With tolerance 8, 0x7A007F
      // against 0x80007F differs by 6 in red and passes.
      for (int shift : {0, 8, 16}) {
        if (std::abs(int(seen >> shift & 0xFF) - int(colour >> shift & 0xFF)) > tolerance) return false;
      }
      return true;
    }, std::chrono::seconds(10));
  }

  Display* display() const { return screen_->display(); }

  std::optional<test_support::x11_screen> screen_;
};

TEST_F(window_shape_x11_test, the_window_region_is_the_x_shape_for_drawing_and_input) {
  const POINT corners[] = {{32, 0}, {0, 32}, {32, 32}};
  const struct {
    const char* what;
    bool region_before_shown;
    RECT rect;
    HRGN region;
  } cases[] = {
      {"a rounded rectangle given to a shown window", false, {100, 100, 160, 140}, CreateRoundRectRgn(0, 0, 60, 40, 3, 3)},
      {"the grip's triangle given before the window is shown", true, {200, 100, 232, 132},
       CreatePolygonRgn(corners, 3, WINDING)},
  };
  for (const auto& c : cases) {
    // The expected rectangles are taken before SetWindowRgn, after which the window owns the
    // region.
    const rect_list expected{win::region_of(c.region)->rectangles()};
    // The second case creates the window hidden, so its region is in place before the first map.
    HWND window = create(0, c.rect, c.region_before_shown ? 0 : WS_VISIBLE);
    if (c.region_before_shown) {
      ASSERT_TRUE(SetWindowRgn(window, c.region, TRUE));
      ShowWindow(window, SW_SHOWNOACTIVATE);
    }
    ASSERT_TRUE(mapped(window)) << c.what;
    if (!c.region_before_shown) ASSERT_TRUE(SetWindowRgn(window, c.region, TRUE));
    // The region must become both the bounding shape (what is drawn) and the input shape (what
    // takes clicks).
    EXPECT_TRUE(pump_until([&] { return x_shape(window, ShapeBounding) == expected; }))
        << c.what << ": " << x_shape(window, ShapeBounding);
    EXPECT_TRUE(pump_until([&] { return x_shape(window, ShapeInput) == expected; }))
        << c.what << ": " << x_shape(window, ShapeInput);

    // Removing the region must leave one rectangle covering the whole window: 60 x 40 in the first
    // case, 32 x 32 in the second.
    ASSERT_TRUE(SetWindowRgn(window, nullptr, TRUE));
    const LONG width = c.rect.right - c.rect.left;
    const LONG height = c.rect.bottom - c.rect.top;
    const rect_list whole{{{0, 0, width, height}}};
    EXPECT_TRUE(pump_until([&] { return x_shape(window, ShapeBounding) == whole; }))
        << c.what << ": removed: " << x_shape(window, ShapeBounding);
    EXPECT_EQ(x_shape(window, ShapeInput), whole) << c.what << ": removed";
    DestroyWindow(window);
  }
}

// A window manager that frames a window copies its input shape to the frame: a click-through
// window must be so in its frame too, or the frame takes the clicks.
TEST_F(window_shape_x11_test, a_click_through_window_takes_no_input_also_in_its_window_manager_frame) {
  constexpr DWORD click_through = WS_EX_LAYERED | WS_EX_TRANSPARENT;
  const struct {
    const char* what;
    bool set_when_shown;
  } cases[] = {{"created click-through", false}, {"made click-through when shown", true}};
  for (const auto& c : cases) {
    // The second case starts merely layered and becomes click-through only after it is mapped.
    HWND window = create(c.set_when_shown ? WS_EX_LAYERED : click_through, {300, 100, 400, 160});
    ASSERT_TRUE(mapped(window)) << c.what;
    if (c.set_when_shown) SetWindowLongW(window, GWL_EXSTYLE, GetWindowLongW(window, GWL_EXSTYLE) | click_through);
    // The frame is looked up again on each poll, since the window manager may reparent the window
    // after it is mapped.
    const auto frame = [&] { return test_support::x_frame_of(display(), test_support::x_window_of(window)); };
    // While the frame is still the window itself, no window manager has framed it.
    ASSERT_TRUE(pump_until([&] { return frame() != test_support::x_window_of(window); })) << "no window manager";
    // Click-through means an empty input shape, first on the window and then on its frame.
    EXPECT_TRUE(pump_until([&] { return x_shape(window, ShapeInput).rects.empty(); })) << c.what;
    EXPECT_TRUE(pump_until([&] { return x_shape_of(frame(), ShapeInput).rects.empty(); }))
        << c.what << ": the frame takes " << x_shape_of(frame(), ShapeInput);
    DestroyWindow(window);
  }
}

TEST_F(window_shape_x11_test, the_constant_alpha_is_the_window_opacity_on_the_composited_screen) {
  // The blue window spans 300 to 500 by 300 to 400, and the layered window sits inside it at 350
  // to 450 by 320 to 380.
  blue_window({300, 300, 500, 400});
  HWND window = create(WS_EX_LAYERED, {350, 320, 450, 380});
  ASSERT_TRUE(SetLayeredWindowAttributes(window, white, 128, LWA_ALPHA));
  ASSERT_TRUE(mapped(window));
  fill(window, {0, 0, 100, 60}, RGB(255, 0, 0));

  ASSERT_TRUE(pump_until([&] { return opacity_property(window).has_value(); }));
  // 128 / 255 of 0xFFFFFFFF is 0x80808080, which is 2155905152.
  EXPECT_NEAR(double(*opacity_property(window)), 128.0 / 255 * 0xFFFFFFFFu, 2.0);
  // Red at 128/255 over blue gives red 0x80 and blue about 0x7F, so 0x80007F within 8.
  EXPECT_TRUE(screen_shows_about(400, 350, 0x80007F, 8)) << std::hex << screen_->pixel(400, 350);
  // (320, 310) lies in the blue window but outside the layered one.
  EXPECT_TRUE(screen_shows(320, 310, 0x0000FF)) << "beside it";

  // With only LWA_COLORKEY, the opacity property must go away. The red contains no white, so it
  // shows fully opaque.
  ASSERT_TRUE(SetLayeredWindowAttributes(window, white, 128, LWA_COLORKEY));
  EXPECT_TRUE(pump_until([&] { return !opacity_property(window).has_value(); })) << "the alpha flag alone sets it";
  EXPECT_TRUE(screen_shows(400, 350, 0xFF0000)) << std::hex << screen_->pixel(400, 350);
}

TEST_F(window_shape_x11_test, pixels_of_the_key_colour_show_what_is_below_and_the_others_are_opaque) {
  // The blue window spans 100 to 400 by 400 to 600, and the layered window sits at 150 to 350 by
  // 420 to 580.
  blue_window({100, 400, 400, 600});
  HWND window = create(WS_EX_LAYERED, {150, 420, 350, 580});
  ASSERT_TRUE(SetLayeredWindowAttributes(window, white, 128, LWA_COLORKEY));
  // White everywhere, red at 0 to 50 square, and RGB(254,255,255) at 60 to 80 by 0 to 20, all in
  // window coordinates.
  fill(window, {0, 0, 200, 160}, white);
  fill(window, {0, 0, 50, 50}, RGB(255, 0, 0));
  fill(window, {60, 0, 80, 20}, RGB(254, 255, 255));
  // A child widget drawing white with a green square, in the lower half.
  HWND child = CreateWindowExW(0, L"ShapeX11Test", L"", WS_CHILD | WS_VISIBLE, 0, 80, 200, 80, window, nullptr,
                               nullptr, nullptr);
  GtkWidget* area = gtk_drawing_area_new();
  g_signal_connect(area, "draw", G_CALLBACK(draw_white_with_green), nullptr);
  // The GTK drawing area draws inside the child, which covers window y 80 to 160.
  ASSERT_TRUE(win::host_widget(child, area));
  ASSERT_TRUE(mapped(window));

  const struct {
    const char* what;
    int x, y;
    unsigned long colour;
  } pixels[] = {
      {"white drawn by the window", 150 + 100, 420 + 60, 0x0000FF},
      {"red drawn by the window", 150 + 20, 420 + 20, 0xFF0000},
      {"almost white is not the key", 150 + 70, 420 + 10, 0xFEFFFF},
      {"white drawn by the child", 150 + 100, 420 + 120, 0x0000FF},
      {"green drawn by the child", 150 + 20, 420 + 100, 0x00FF00},
      {"outside the window", 120, 410, 0x0000FF},
  };
  // Take the window-local point (100, 120), which is child-local (100, 40). It is white and so
  // keyed to the blue below. Window-local (20, 100) is child-local (20, 20), inside the green
  // square. Near-white at (70, 10) stays 0xFEFFFF, since only the exact key colour is see-through.
  for (const auto& p : pixels) {
    EXPECT_TRUE(screen_shows(p.x, p.y, p.colour)) << p.what << ": " << std::hex << screen_->pixel(p.x, p.y);
  }
}

}  // namespace
