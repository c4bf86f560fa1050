// Off-screen page windows on the real engine and window layer: a page opens one through
// UIInt, its frames show with their alpha, window messages reach the page, and UIInt moves,
// hides, shows and closes it.
#include <optional>

#include "cpp_lib/framework/cef/browser_counters.h"
#include "cpp_lib/framework/cef/osr_window.h"
#include "cpp_lib/framework/cef/ui_int.h"
#include "cpp_lib/framework/cef/web.h"
#include "cpp_lib/framework/cef/web_impl.h"
#include "platform/win/windows.h"
#include "tests/support/gui_thread_fixture.h"
#include "tests/support/local_http_server.h"
#include "tests/support/scoped_env.h"

namespace zorvik::cef {
namespace {

// An opaque red block of 200 x 150 at the top left of a transparent page; a click reports itself.
const char osr_page[] =
    "<!doctype html><html style='background:transparent'><body style='margin:0;background:transparent'>"
    "<div style='width:200px;height:150px;background:#f00'></div><script>"
    "document.addEventListener('mousedown', e => ExcuteCpp('report', 'down ' + e.button + ' ' + e.clientX + ',' +"
    " e.clientY, ''));"
    "</script></body></html>";

const char opener_page[] =
    "<!doctype html><script>UIInt(JSON.stringify({op: 'browser_create', param: {x: 100, y: 100, w: 400, h: 300,"
    " url: location.origin + '/osr.html', name: 'pop'}}));</script>";

class webkit_osr_window : public test_support::gui_thread_test {
 protected:
  webkit_osr_window() : gui_thread_test(win::gui_backend::gtk) {}

  void SetUp() override {
    gui_thread_test::SetUp();
    if (IsSkipped()) return;
    created_browser_count = 0;
    print_browser_count = 0;
    cache_home.emplace("XDG_CACHE_HOME", folder.file("cache"));
    data_home.emplace("XDG_DATA_HOME", folder.file("data"));
    site.server().Get("/osr.html", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(osr_page, "text/html");
    });
    site.server().Get("/opener.html", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(opener_page, "text/html");
    });
    web = std::make_unique<web_t>([](const std::string&) {}, [](const std::string&) {},
                                  [](const std::string&) { return true; },
                                  [](int, const std::string&, const std::string&, const std::string&) {});
    ASSERT_TRUE(web->initialize(nullptr));
    web->set_trusted_origins({site.origin()});
    web->register_function("report", [this](const std::string& text) {
      reports.push_back(text);
      return std::string();
    });
    impl_of(*web).handler->on_ui_init = [this](HWND window, const std::string& name, const std::string& request) {
      return ui_int(*web, window, name, request);
    };
  }
  void TearDown() override {
    web.reset();
    CefShutdown();
    data_home.reset();
    cache_home.reset();
    gui_thread_test::TearDown();
  }

  // Runs a UIInt request in the page named "pop".
  void ui_int_from_pop(const std::string& request) {
    ASSERT_TRUE(web->execute_js("pop", "UIInt('" + request + "');"));
  }

  RECT rect_of(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
  }

  test_support::local_http_server site;
  std::unique_ptr<web_t> web;
  std::vector<std::string> reports;
  std::optional<test_support::scoped_env> cache_home, data_home;
};

TEST_F(webkit_osr_window, a_page_opens_a_transparent_page_window_and_drives_it) {
  ASSERT_TRUE(web->create_browser(nullptr, site.origin() + "/opener.html", [](CefBrowser*) { return std::string("opener"); },
                                  RECT{0, 0, 320, 240}));
  CefRefPtr<CefBrowser> pop;
  ASSERT_TRUE(pump_until([&] { return (pop = web->get_browser("pop")) != nullptr; }));
  HWND window = pop->GetHost()->GetWindowHandle();
  ASSERT_TRUE(osr_window_registry_t::instance().find(window));
  const RECT placed = rect_of(window);
  EXPECT_EQ((std::vector<LONG>{placed.left, placed.top, placed.right, placed.bottom}),
            (std::vector<LONG>{100, 100, 500, 400}));
  EXPECT_TRUE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_LAYERED);
  EXPECT_TRUE(IsWindowVisible(window));

  auto shows_the_page = [&] {
    auto frame = win::layered_frame_of(window);
    return frame && frame->width == 400 && frame->height == 300 && frame->pixel(50, 50) == 0xFFFF0000u &&
           frame->pixel(300, 250) >> 24 == 0;
  };
  ASSERT_TRUE(pump_until(shows_the_page));

  PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, win::pack_point_lparam(30, 40));
  PostMessageW(window, WM_LBUTTONUP, 0, win::pack_point_lparam(30, 40));
  PostMessageW(window, WM_RBUTTONDOWN, MK_RBUTTON, win::pack_point_lparam(31, 41));
  PostMessageW(window, WM_RBUTTONUP, 0, win::pack_point_lparam(31, 41));
  PostMessageW(window, WM_MBUTTONDOWN, MK_MBUTTON, win::pack_point_lparam(32, 42));
  ASSERT_TRUE(pump_until([&] { return reports.size() >= 2; })) << ::testing::PrintToString(reports);
  EXPECT_EQ(reports, (std::vector<std::string>{"down 0 30,40", "down 1 32,42"}));  // no right button

  ui_int_from_pop(R"({"op":"set_rect","param":{"x":10,"y":20,"w":300,"h":200}})");
  ASSERT_TRUE(pump_until([&] { return rect_of(window).left == 10; }));
  const RECT moved = rect_of(window);
  EXPECT_EQ((std::vector<LONG>{moved.left, moved.top, moved.right, moved.bottom}), (std::vector<LONG>{10, 20, 310, 220}));
  ASSERT_TRUE(pump_until([&] {
    auto frame = win::layered_frame_of(window);
    return frame && frame->width == 300 && frame->height == 200;
  }));

  ui_int_from_pop(R"({"op":"hide"})");
  ASSERT_TRUE(pump_until([&] { return !IsWindowVisible(window); }));
  ui_int_from_pop(R"({"op":"show"})");
  ASSERT_TRUE(pump_until([&] { return IsWindowVisible(window) != FALSE; }));

  ui_int_from_pop(R"({"op":"browser_close"})");
  ASSERT_TRUE(pump_until([&] { return !IsWindow(window); }));
  EXPECT_FALSE(osr_window_registry_t::instance().find(window));
  EXPECT_FALSE(web->get_browser("pop"));
}

}  // namespace
}  // namespace zorvik::cef
