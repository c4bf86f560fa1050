// A windowed page in a layered window with a colour key, on the composited X screen: what the
// page draws in the key colour shows the window below, the rest stays opaque.
#include <gtest/gtest.h>

#include <optional>

#include "cpp_lib/framework/cef/app.h"
#include "platform/cef/tests/engine_contract.h"
#include "platform/cef/webkit/cef_webkit.h"
#include "platform/win/windows.h"
#include "tests/support/gui_thread_fixture.h"
#include "tests/support/local_http_server.h"
// After the HTTP server: Xlib defines Success, a name the HTTP library uses.
#include "platform/win/tests/x11_screen.h"

namespace engine_contract {
// Lets the engine_contract parameterized suite stay uninstantiated in this binary without gtest
// reporting it as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(engine_contract);
}  // namespace engine_contract

namespace {

// White page with a red square at (50, 50)-(150, 150).
const char* const keyed_page = R"(<!doctype html><html>
<head><style>
  html, body { margin: 0; background: #fff; }
  #square { position: absolute; left: 50px; top: 50px; width: 100px; height: 100px; background: #f00; }
</style></head>
<body><div id="square"></div><script>ExcuteCpp('ready', 'keyed', '');</script></body></html>)";

class keyed_page_window : public test_support::gui_thread_test {
 protected:
  keyed_page_window() : gui_thread_test(win::gui_backend::gtk) {}

  void SetUp() override {
    gui_thread_test::SetUp();
    // The screen is opened after the base set-up and must have a compositor running, because
    // blended pixels can only be read back from a composited X screen.
    screen_.emplace();
    ASSERT_TRUE(screen_->start_compositor()) << "xcompmgr is needed to read blending back";
    site.server().Get("/keyed.html", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(keyed_page, "text/html; charset=utf-8");
    });
    ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), new zorvik::cef::app_t(), nullptr));
    WNDCLASSEXW window_class;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.lpszClassName = L"KeyedPageTest";
    RegisterClassExW(&window_class);
  }
  void TearDown() override {
    // The client's references to created browsers are dropped before CefShutdown, and the X screen
    // is closed only after it, in the reverse order of SetUp.
    if (client) client->created.clear();
    CefShutdown();
    screen_.reset();
    gui_thread_test::TearDown();
  }

  HWND create(DWORD ex_style, RECT rect) {
    // Turns a rectangle into a position and a size, so {100, 100, 700, 400} becomes a 600 x 300
    // popup at (100, 100); every window is visible and a tool window.
    return CreateWindowExW(ex_style | WS_EX_TOOLWINDOW, L"KeyedPageTest", L"", WS_POPUP | WS_VISIBLE, rect.left,
                           rect.top, rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr, nullptr, nullptr);
  }

  bool screen_shows(int x, int y, unsigned long colour) {
    // Polls while pumping the GUI thread for up to 15 seconds, because the composited screen may
    // show a change only some frames later.
    return pump_until([&] { return screen_->pixel(x, y) == colour; }, std::chrono::seconds(15));
  }

  test_support::local_http_server site;
  CefRefPtr<engine_contract::recording_client> client = new engine_contract::recording_client();
  std::optional<test_support::x11_screen> screen_;
};

TEST_F(keyed_page_window, white_page_pixels_show_the_window_below_and_the_others_stay_opaque) {
  // The window below spans screen x 100 to 700 and y 100 to 400 and is painted blue, so a keyed
  // pixel of a page window above it should read 0x0000FF.
  HWND below = create(0, {100, 100, 700, 400});
  HDC dc = GetDC(below);
  const RECT all{0, 0, 600, 300};
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  FillRect(dc, &all, blue);
  DeleteObject(blue);
  ReleaseDC(below, dc);

  // The second window is made layered while it shows the page: its X window is made anew.
  const struct {
    const char* what;
    int left;
    bool layered_at_once;
  } cases[] = {{"layered from the start", 150, true}, {"made layered later", 400, false}};
  for (const auto& c : cases) {
    // The two cases sit side by side at x 150 and x 400, each 200 x 200 at y 150 and wholly over
    // the blue window.
    HWND window = create(c.layered_at_once ? WS_EX_LAYERED : 0, {c.left, 150, c.left + 200, 350});
    CefWindowInfo info;
    info.SetAsChild(window, {0, 0, 200, 200});
    info.style = WS_CHILD | WS_VISIBLE;
    const std::size_t created = client->created.size();
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, client, site.origin() + "/keyed.html", CefBrowserSettings(), nullptr));
    ASSERT_TRUE(pump_until([&] { return client->created.size() > created && client->call_with("keyed") != nullptr; }));
    if (!c.layered_at_once) {
      // Waits for the unkeyed white page to be on screen, so the style turns layered while the
      // page is already shown.
      ASSERT_TRUE(screen_shows(c.left + 20, 150 + 20, 0xFFFFFF)) << c.what << ": the page before the key";
      SetWindowLongW(window, GWL_EXSTYLE, GetWindowLongW(window, GWL_EXSTYLE) | WS_EX_LAYERED);
    }
    // White is the key colour; with only LWA_COLORKEY set, the alpha of 128 is not applied.
    ASSERT_TRUE(SetLayeredWindowAttributes(window, RGB(255, 255, 255), 128, LWA_COLORKEY));

    // Screen point (c.left + 100, 250) is page point (100, 100), inside the red square at 50 to
    // 150, so it stays opaque red; the two checks below fall on white page at (20, 20) and (180,
    // 180) and should show the blue window.
    EXPECT_TRUE(screen_shows(c.left + 100, 150 + 100, 0xFF0000))
        << c.what << ": the red square: " << std::hex << screen_->pixel(c.left + 100, 250);
    EXPECT_TRUE(screen_shows(c.left + 20, 150 + 20, 0x0000FF))
        << c.what << ": the white page: " << std::hex << screen_->pixel(c.left + 20, 170);
    EXPECT_TRUE(screen_shows(c.left + 180, 150 + 180, 0x0000FF)) << c.what;
  }
  for (auto& browser : client->created) browser->GetHost()->CloseBrowser(true);
}

}  // namespace
