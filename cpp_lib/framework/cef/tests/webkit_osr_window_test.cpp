// Off-screen page windows on the real engine and window layer: a page opens one through
// UIInt, its frames show with their alpha, window messages reach the page, and UIInt moves,
// hides, shows and closes it.
#include <algorithm>
#include <optional>

#include "cpp_lib/framework/cef/osr_window.h"
#include "cpp_lib/framework/cef/tests/webkit_shell_fixture.h"
#include "cpp_lib/framework/cef/ui_int.h"
#include "platform/win/windows.h"
#include "tests/support/local_http_server.h"

// Xlib after GoogleTest, whose names it would take as macros (None).

#include "platform/win/tests/x11_screen.h"

namespace zorvik::cef {
namespace {

// An opaque red block of 200 x 150 at the top left of a transparent page; a click reports itself.
const char osr_page[] =
    "<!doctype html><html style='background:transparent'><body style='margin:0;background:transparent'>"
    "<div style='width:200px;height:150px;background:#f00'></div><script>"
    "document.addEventListener('mousedown', e => ExcuteCpp('report', 'down ' + e.button + ' ' + e.clientX + ',' +"
    " e.clientY, ''));"
    "</script></body></html>";

// The window it asks for spans 100,100 to 500,400 in screen coordinates, which the test checks,
// and is named pop so later requests can target it.
const char opener_page[] =
    "<!doctype html><script>UIInt(JSON.stringify({op: 'browser_create', param: {x: 100, y: 100, w: 400, h: 300,"
    " url: location.origin + '/osr.html', name: 'pop'}}));</script>";

class webkit_osr_window : public webkit_shell_test {
 protected:
  // Serves both pages from the local server and makes the page's report calls land in reports. It
  // also routes the page's UIInt requests to ui_int.
  void SetUp() override {
    webkit_shell_test::SetUp();
    // A skipped base setup leaves no browser, so nothing may be registered on it.
    if (IsSkipped()) return;
    site.server().Get("/osr.html", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(osr_page, "text/html");
    });
    site.server().Get("/opener.html", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(opener_page, "text/html");
    });
    // Only the local server's origin is listed, the one every page here is loaded from.
    web->set_trusted_origins({site.origin()});
    // Each ExcuteCpp('report', text, '') in a page appends its text here in order; the empty
    // return is the value handed back to the script.
    web->register_function("report", [this](const std::string& text) {
      reports.push_back(text);
      return std::string();
    });
    // A UIInt request from a page reaches ui_int with that page's window and name; browser_create
    // opens the pop window this way.
    handler().on_ui_init = [this](HWND window, const std::string& name, const std::string& request) {
      return ui_int(*web, window, name, request, {});
    };
  }

  // Runs a UIInt request in the page named "pop".
  void ui_int_from_pop(const std::string& request) {
    // The request is pasted between single quotes in the script, so it must contain no single
    // quote or backslash; the JSON requests in these tests use only double quotes.
    ASSERT_TRUE(web->execute_js("pop", "UIInt('" + request + "');"));
  }

  // The rectangle starts zeroed, so a failed GetWindowRect gives all-zero edges rather than stray
  // values.
  RECT rect_of(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
  }

  test_support::local_http_server site;
  std::vector<std::string> reports;
};

TEST_F(webkit_osr_window, a_page_opens_a_transparent_page_window_and_drives_it) {
  ASSERT_TRUE(web->create_browser(nullptr, site.origin() + "/opener.html", [](CefBrowser*) { return std::string("opener"); },
                                  RECT{0, 0, 320, 240}));
  CefRefPtr<CefBrowser> pop;
  // The opener's script creates pop asynchronously, so the loop pumps until a browser by that name
  // exists.
  ASSERT_TRUE(pump_until([&] { return (pop = web->get_browser("pop")) != nullptr; }));
  HWND window = pop->GetHost()->GetWindowHandle();
  // The off-screen window registry knows the handle, so the window is an off-screen one.
  ASSERT_TRUE(osr_window_registry_t::instance().find(window));
  const RECT placed = rect_of(window);
  EXPECT_EQ((std::vector<LONG>{placed.left, placed.top, placed.right, placed.bottom}),
            (std::vector<LONG>{100, 100, 500, 400}));
  EXPECT_TRUE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_LAYERED);
  EXPECT_TRUE(IsWindowVisible(window));

  // In 400 x 300, (50,50) lies inside the 200 x 150 red block and must be opaque red, 0xFFFF0000.
  // (300,250) lies outside it, so its top alpha byte must be 0.
  auto shows_the_page = [&] {
    auto frame = win::layered_frame_of(window);
    return frame && frame->width == 400 && frame->height == 300 && frame->pixel(50, 50) == 0xFFFF0000u &&
           frame->pixel(300, 250) >> 24 == 0;
  };
  ASSERT_TRUE(pump_until(shows_the_page));

  // Only mousedown reports. The left press gives button 0 at 30,40 and the middle press gives
  // button 1 at 32,42, so exactly two reports are awaited.
  PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, win::pack_point_lparam(30, 40));
  PostMessageW(window, WM_LBUTTONUP, 0, win::pack_point_lparam(30, 40));
  PostMessageW(window, WM_RBUTTONDOWN, MK_RBUTTON, win::pack_point_lparam(31, 41));
  PostMessageW(window, WM_RBUTTONUP, 0, win::pack_point_lparam(31, 41));
  PostMessageW(window, WM_MBUTTONDOWN, MK_MBUTTON, win::pack_point_lparam(32, 42));
  ASSERT_TRUE(pump_until([&] { return reports.size() >= 2; })) << ::testing::PrintToString(reports);
  EXPECT_EQ(reports, (std::vector<std::string>{"down 0 30,40", "down 1 32,42"}));  // no right button

  // The wait is for the new left edge; then every edge is checked: 10+300 = 310 and 20+200 = 220.
  ui_int_from_pop(R"({"op":"set_rect","param":{"x":10,"y":20,"w":300,"h":200}})");
  ASSERT_TRUE(pump_until([&] { return rect_of(window).left == 10; }));
  const RECT moved = rect_of(window);
  EXPECT_EQ((std::vector<LONG>{moved.left, moved.top, moved.right, moved.bottom}), (std::vector<LONG>{10, 20, 310, 220}));
  // The frame size is checked separately, since the page's next frame can lag behind the window's
  // move.
  ASSERT_TRUE(pump_until([&] {
    auto frame = win::layered_frame_of(window);
    return frame && frame->width == 300 && frame->height == 200;
  }));

  ui_int_from_pop(R"({"op":"hide"})");
  ASSERT_TRUE(pump_until([&] { return !IsWindowVisible(window); }));
  ui_int_from_pop(R"({"op":"show"})");
  ASSERT_TRUE(pump_until([&] { return IsWindowVisible(window) != FALSE; }));

  // Closing must destroy the window, drop it from the registry and forget the browser name.
  ui_int_from_pop(R"({"op":"browser_close"})");
  ASSERT_TRUE(pump_until([&] { return !IsWindow(window); }));
  EXPECT_FALSE(osr_window_registry_t::instance().find(window));
  EXPECT_FALSE(web->get_browser("pop"));
}

// The same kind of window on the screen, driven as a user would: the compositor blends it over
// the desktop, XTest clicks and drags it, and the X server reports where it is.
const char on_screen_page[] =
    "<!doctype html><html style='background:transparent'><body style='margin:0;background:transparent'>"
    "<div style='width:200px;height:30px;background:#2050c0'></div>"
    "<div style='width:200px;height:120px;background:#20a040'></div><script>"
    "let moved = false;"
    "document.addEventListener('mousemove', () => { if (!moved) { moved = true; ExcuteCpp('report', 'move', ''); } });"
    "document.addEventListener('mousedown', e => ExcuteCpp('report', 'down ' + e.button + ' ' + e.clientX + ',' +"
    " e.clientY, ''));"
    "UIInt(JSON.stringify({op: 'set_drage_zone', param: {x: 0, y: 0, w: 200, h: 30}}));"
    "</script></body></html>";

// The window is placed at 1300,500 with size 400 x 300, so it covers x 1300 to 1700 and y 500 to
// 800.
const char on_screen_opener_page[] =
    "<!doctype html><script>UIInt(JSON.stringify({op: 'browser_create', param: {x: 1300, y: 500, w: 400, h: 300,"
    " url: location.origin + '/on_screen.html', name: 'pop'}}));</script>";

class webkit_osr_window_on_screen : public webkit_osr_window {
 protected:
  void SetUp() override {
    webkit_osr_window::SetUp();
    // A fatal failure in the base setup ends only the base SetUp, so this check keeps the screen
    // from starting without a browser.
    if (IsSkipped() || HasFatalFailure()) return;
    // The screen lives in an optional so that TearDown can destroy it before the base tears down
    // the browser.
    screen.emplace();
    ASSERT_TRUE(screen->start_compositor());
    site.server().Get("/on_screen.html", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(on_screen_page, "text/html");
    });
    site.server().Get("/on_screen_opener.html", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(on_screen_opener_page, "text/html");
    });
  }

  // Whether the X server shows the window at x, y with the size w x h.
  ::testing::AssertionResult placed_at(Window window, int x, int y, unsigned w, unsigned h) {
    // The predicate keeps the last observed placement, so a timeout reports where the window
    // actually was.
    std::optional<test_support::x11_screen::placement> placed;
    if (pump_until([&] {
          placed = screen->placement_of(window);
          return placed && placed->viewable && placed->x == x && placed->y == y && placed->width == w &&
                 placed->height == h;
        }))
      return ::testing::AssertionSuccess();
    if (!placed) return ::testing::AssertionFailure() << "no such X window";
    return ::testing::AssertionFailure() << (placed->viewable ? "viewable" : "not viewable") << " at " << placed->x
                                         << "," << placed->y << " " << placed->width << "x" << placed->height;
  }

  // The pixel is polled, because the compositor repaints some time after the window changes.
  bool screen_shows(int x, int y, unsigned long colour) {
    return pump_until([&] { return screen->pixel(x, y) == colour; });
  }

  // Moves the pointer to x, y once the page sees it (XTest events take effect in order).
  bool point_at(int x, int y) {
    // ++wiggle % 2 binds before the addition, so the pointer alternates between x+1 and x. Each
    // pump is then a real motion. The page reports "move" only on its first mousemove, after which
    // the pointer settles exactly on x, y.
    int wiggle = 0;
    const bool seen = pump_until([&] {
      screen->move_pointer(x + ++wiggle % 2, y);
      return std::find(reports.begin(), reports.end(), "move") != reports.end();
    });
    screen->move_pointer(x, y);
    return seen;
  }

  void TearDown() override {
    screen.reset();
    webkit_osr_window::TearDown();
  }

  std::optional<test_support::x11_screen> screen;
};

TEST_F(webkit_osr_window_on_screen, a_page_opens_a_window_on_the_desktop_that_the_user_clicks_and_drags) {
  ASSERT_TRUE(web->create_browser(nullptr, site.origin() + "/on_screen_opener.html",
                                  [](CefBrowser*) { return std::string("opener"); }, RECT{0, 0, 320, 240}));
  CefRefPtr<CefBrowser> pop;
  ASSERT_TRUE(pump_until([&] { return (pop = web->get_browser("pop")) != nullptr; }));
  HWND window = pop->GetHost()->GetWindowHandle();
  // The X window exists only once GTK has mapped the widget, so the handle is not resolved before
  // then.
  ASSERT_TRUE(pump_until([&] { return win::gtk_window_of(window) && gtk_widget_get_mapped(GTK_WIDGET(win::gtk_window_of(window))); }));
  const Window x_window = test_support::x_window_of(window);
  ASSERT_TRUE(placed_at(x_window, 1300, 500, 400, 300));

  // 1350,550 is page point 50,50, in the green block at y 30 to 150. 1310,510 is page point 10,10,
  // in the blue drag zone at y 0 to 30.
  EXPECT_TRUE(screen_shows(1350, 550, 0x20A040)) << std::hex << screen->pixel(1350, 550);
  EXPECT_TRUE(screen_shows(1310, 510, 0x2050C0)) << std::hex << screen->pixel(1310, 510);
  // The desktop beside the window, as the compositor paints it (black without one).
  unsigned long desktop = 0;
  // 1750,700 lies right of the window's edge at 1700. 1600,700 is page point 300,200, past both
  // 200-wide blocks, so it shows through to the same desktop colour.
  ASSERT_TRUE(pump_until([&] { return (desktop = screen->pixel(1750, 700)) != 0; })) << "no desktop painted";
  EXPECT_TRUE(screen_shows(1600, 700, desktop)) << "the transparent part shows the desktop: " << std::hex
                                                << screen->pixel(1600, 700) << " beside " << desktop;

  gtk_window_present(win::gtk_window_of(window));
  // 1400,600 is page point 100,100. The reports become "move" then "down 0 100,100", which is why
  // two reports are awaited.
  ASSERT_TRUE(point_at(1400, 600)) << "the pointer does not reach the page";
  screen->press_left(true);
  screen->press_left(false);
  ASSERT_TRUE(pump_until([&] { return reports.size() >= 2; })) << ::testing::PrintToString(reports);
  EXPECT_EQ(reports.back(), "down 0 100,100");

  // A press in the drag zone moves the window with the pointer. The pointer keeps moving until
  // the window manager's move, which starts some time after the press, has brought it along.
  screen->move_pointer(1320, 510);
  screen->press_left(true);
  int step = 0;
  // The pointer alternates between 1230,465 and 1220,460. Success is judged only at 1220,460, an
  // offset of -100,-50 from the press. That puts the window at 1300-100 = 1200 and 500-50 = 450.
  const bool followed = pump_until([&] {
    const bool at_end = ++step % 2 == 0;
    screen->move_pointer(at_end ? 1220 : 1230, at_end ? 460 : 465);
    // A predicate that is never true turns pump_until into a 30 ms wait that keeps pumping.
    pump_until([] { return false; }, std::chrono::milliseconds(30));
    const auto placed = screen->placement_of(x_window);
    return at_end && placed && placed->x == 1200 && placed->y == 450;
  });
  screen->press_left(false);
  EXPECT_TRUE(followed) << "the window does not follow the pointer";
  EXPECT_TRUE(placed_at(x_window, 1200, 450, 400, 300));
  // 1250,500 is page point 50,50 at the new place, in the green block.
  EXPECT_TRUE(screen_shows(1250, 500, 0x20A040)) << std::hex << screen->pixel(1250, 500);
  // The count stays at the two earlier reports, because presses in the drag zone go to the move
  // instead of the page.
  EXPECT_EQ(reports.size(), 2u) << "a press in the drag zone does not reach the page";

  // 150,130 is again page point 50,50 when the window sits at 100,80.
  ui_int_from_pop(R"({"op":"set_rect","param":{"x":100,"y":80,"w":300,"h":200}})");
  EXPECT_TRUE(placed_at(x_window, 100, 80, 300, 200));
  EXPECT_TRUE(screen_shows(150, 130, 0x20A040)) << std::hex << screen->pixel(150, 130);

  ui_int_from_pop(R"({"op":"hide"})");
  EXPECT_TRUE(pump_until([&] {
    const auto placed = screen->placement_of(x_window);
    return placed && !placed->viewable;
  }));
  ui_int_from_pop(R"({"op":"show"})");
  // Showing the window again must restore the placement set before the hide.
  EXPECT_TRUE(placed_at(x_window, 100, 80, 300, 200));

  ui_int_from_pop(R"({"op":"browser_close"})");
  // The X window disappears from the server once the browser closes, and the handle stops being a
  // window.
  EXPECT_TRUE(pump_until([&] { return !screen->placement_of(x_window); })) << "the X window is destroyed";
  EXPECT_FALSE(IsWindow(window));
}

}  // namespace
}  // namespace zorvik::cef
