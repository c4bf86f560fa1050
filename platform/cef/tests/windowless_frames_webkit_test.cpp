// Windowless browsers with a frame rate on WebKitGTK under X, as the print renderer uses them:
// snapshot frames of the whole view, load events with the engine's error codes, and how a
// page asked for a new window.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "cpp_lib/framework/cef/app.h"
#include "platform/cef/tests/engine_contract.h"
#include "platform/cef/webkit/cef_webkit.h"
#include "tests/support/gui_thread_fixture.h"
#include "tests/support/local_http_server.h"

namespace engine_contract {
// Lets the engine_contract parameterized suite stay uninstantiated in this binary.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(engine_contract);
}  // namespace engine_contract

namespace {

using namespace std::chrono_literals;

struct popup_request {
  std::string url;
  cef_window_open_disposition_t disposition;
};

// Records frames (their size and two pixels), load events in order, and pop-up requests, which
// it cancels.
class frames_client : public engine_contract::painting_client, public CefLoadHandler {
 public:
  // Returning itself makes this client receive the load events recorded below.
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t, const std::vector<CefRect>&, const void* buffer,
               int width, int height) override {
    // Reads the buffer as 32-bit pixels; a premultiplied BGRA pixel on a little-endian machine
    // reads as 0xAARRGGBB, so 0xFFFF0000 is opaque red. Only the top-left pixel and the
    // bottom-right one (index 59999 in a 300 x 200 frame) are kept, with the time of arrival.
    const auto* pixels = static_cast<const uint32_t*>(buffer);
    frames.push_back({width, height, pixels[0], pixels[static_cast<size_t>(width) * height - 1],
                      std::chrono::steady_clock::now()});
  }
  void OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>) override { events.push_back("start"); }
  void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int status) override {
    // Events are kept as text in arrival order: "start", "end <status>" and "error <code> <url>".
    events.push_back("end " + std::to_string(status));
  }
  void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int code, const CefString&,
                   const CefString& url) override {
    events.push_back("error " + std::to_string(code) + " " + url.ToString());
  }
  bool OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& url, const CefString&,
                     cef_window_open_disposition_t disposition, bool, CefWindowInfo&, CefRefPtr<CefClient>&,
                     CefBrowserSettings&, bool*) override {
    // Returning true cancels the pop-up after recording its URL and how it was to open.
    popups.push_back({url, disposition});
    return true;
  }

  struct frame {
    int width, height;
    uint32_t first, last;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<frame> frames;
  std::vector<std::string> events;
  std::vector<popup_request> popups;
};

// A client whose render handler gives no view size, as a window does for a browser it has not
// been told about yet.
class sizeless_client : public frames_client {
 public:
  // Returning false leaves the engine without a view size from the client.
  bool GetViewRect(CefRefPtr<CefBrowser>, CefRect&) override { return false; }
};

// White page with the print pages' red marker, 15 x 1 pixels fixed at the bottom right.
const char* const marked_page = R"(<!doctype html><html><body style="margin:0;background:#fff">
<p>receipt</p><div style="position:fixed;right:0;bottom:0;width:15px;height:1px;background:#f00"></div>
</body></html>)";

class windowless_frames : public test_support::gui_thread_test {
 protected:
  windowless_frames() : gui_thread_test(win::gui_backend::gtk) {}

  void SetUp() override {
    gui_thread_test::SetUp();
    serve("/marked.html", marked_page);
    serve("/opens.html", "<!doctype html><body><script>window.open('/marked.html')</script></body>");
    serve("/link.html",
          "<!doctype html><body style=\"margin:0\"><a href=\"/marked.html\" target=\"_blank\" "
          "style=\"display:block;width:300px;height:200px\">next</a><script>ExcuteCpp('ready','link','')</script>"
          "</body>");
    serve("/translucent.html", "<!doctype html><html style=\"background: rgba(200, 40, 40, 0.6)\"><body></body></html>");
    serve("/size.html", "<!doctype html><body><script>ExcuteCpp('size', innerWidth + 'x' + innerHeight, '')</script></body>");
    // Answers /slow.html only once release_slow is set or 10 seconds have passed, holding a load
    // open for as long as a test needs. The wait runs on the server's thread, so release_slow is
    // read and set under slow_mutex.
    site.server().Get("/slow.html", [this](const httplib::Request&, httplib::Response& response) {
      std::unique_lock lock(slow_mutex);
      slow_released.wait_for(lock, 10s, [this] { return release_slow; });
      response.set_content(marked_page, "text/html");
    });
    ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), new zorvik::cef::app_t(), nullptr));
    // Every browser of the fixture's client starts at 300 x 200.
    client->view = {0, 0, 300, 200};
  }
  void TearDown() override {
    {
      // The slow handler is released before shutdown, so a server thread blocked in it can return.
      std::lock_guard lock(slow_mutex);
      release_slow = true;
    }
    slow_released.notify_all();
    client->created.clear();
    browser = nullptr;
    CefShutdown();
    gui_thread_test::TearDown();
  }

  void serve(const std::string& path, const std::string& html) {
    site.server().Get(path, [html](const httplib::Request&, httplib::Response& response) {
      response.set_content(html, "text/html; charset=utf-8");
    });
  }
  // A hidden windowless browser at 5 frames a second, showing nothing yet.
  void create(bool transparent = false) {
    CefWindowInfo info;
    info.SetAsWindowless(nullptr);
    info.transparent_painting_enabled = transparent;
    CefBrowserSettings settings;
    // Five frames a second allows at most one frame every 200 ms, which the frame-count check
    // relies on.
    settings.windowless_frame_rate = 5;
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, client, "about:blank", settings, nullptr));
    ASSERT_TRUE(pump_until([&] { return !client->created.empty(); }));
    browser = client->created.back();
    // The view is hidden at once, so nothing is painted until a test shows it.
    browser->GetHost()->WasHidden(true);
    // The blank page's own load ends first, so that its events never mix with a test's.
    pump_until([&] { return !client->events.empty() && client->events.back().starts_with("end"); }, 5s);
    pump_until([] { return false; }, 300ms);
    client->events.clear();
    client->frames.clear();
  }
  bool loaded_to_end(const std::string& path) {
    // Clears earlier events first so that the end found belongs to this load; the wait is for the
    // last event to be an end, not merely for any event.
    client->events.clear();
    browser->GetMainFrame()->LoadURL(site.origin() + path);
    return pump_until([&] { return !client->events.empty() && client->events.back().starts_with("end"); });
  }

  test_support::local_http_server site;
  std::mutex slow_mutex;
  std::condition_variable slow_released;
  bool release_slow = false;
  CefRefPtr<frames_client> client = new frames_client();
  CefRefPtr<CefBrowser> browser;
};

TEST_F(windowless_frames, a_shown_view_paints_whole_view_snapshots_at_most_five_a_second) {
  create();
  ASSERT_TRUE(loaded_to_end("/marked.html"));
  // The view is still hidden from create(), so the finished load painted no frame.
  EXPECT_TRUE(client->frames.empty()) << "a hidden view paints nothing";
  const auto shown = std::chrono::steady_clock::now();
  browser->GetHost()->WasHidden(false);
  // The marker at the bottom right makes the last pixel opaque red, and frames painted before the
  // page may not have it.
  ASSERT_TRUE(pump_until([&] { return !client->frames.empty() && client->frames.back().last == 0xFFFF0000u; }))
      << "the marker in the bottom-right pixel of a frame";
  for (const auto& frame : client->frames) {
    EXPECT_EQ(frame.width, 300);
    EXPECT_EQ(frame.height, 200);
  }
  EXPECT_EQ(client->frames.back().first, 0xFFFFFFFFu) << "opaque white page";

  pump_until([] { return false; }, 1500ms);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(client->frames.back().at - shown);
  EXPECT_GE(client->frames.size(), 2u) << "frames go on while shown";
  // At 5 frames a second there are at most elapsed / 200 + 2 frames, so 1700 ms after showing
  // allows 8 + 2 = 10.
  EXPECT_LE(client->frames.size(), static_cast<size_t>(elapsed.count() / 200 + 2)) << "over " << elapsed.count() << " ms";

  browser->GetHost()->WasHidden(true);
  // The first 300 ms lets a frame already under way arrive; only the next 600 ms must pass without
  // frames.
  pump_until([] { return false; }, 300ms);
  const size_t painted = client->frames.size();
  pump_until([] { return false; }, 600ms);
  EXPECT_EQ(client->frames.size(), painted) << "hidden again: no frames";
}

TEST_F(windowless_frames, a_transparent_view_paints_a_semi_transparent_page_with_its_own_alpha) {
  create(true);
  ASSERT_TRUE(loaded_to_end("/translucent.html"));
  browser->GetHost()->WasHidden(false);
  // Waits for a frame whose top-left pixel is not fully transparent.
  ASSERT_TRUE(pump_until([&] { return !client->frames.empty() && client->frames.back().first >> 24 != 0; }));
  // Premultiplied rgba(200, 40, 40, 0.6): alpha 153, red 120, green and blue 24; nothing under it.
  const uint32_t pixel = client->frames.back().first;
  // Splits 0xAARRGGBB into alpha, red, green and blue: 0.6 * 255 = 153, and each colour is
  // premultiplied, so 200 * 0.6 = 120 and 40 * 0.6 = 24; the tolerance of 2 allows for rounding.
  const std::vector<int> channels{int(pixel >> 24), int(pixel >> 16 & 0xFF), int(pixel >> 8 & 0xFF), int(pixel & 0xFF)};
  const std::vector<int> expected{153, 120, 24, 24};
  for (size_t i = 0; i < channels.size(); ++i) EXPECT_NEAR(channels[i], expected[i], 2) << "channel " << i;
}

TEST_F(windowless_frames, a_resized_view_paints_frames_of_the_new_size) {
  create();
  // The size is changed before the load, while the view is still hidden.
  client->view = {0, 0, 576, 800};
  browser->GetHost()->WasResized();
  ASSERT_TRUE(loaded_to_end("/marked.html"));
  browser->GetHost()->WasHidden(false);
  // A frame painted before the view took the new size may come first.
  const auto new_size = [&] {
    return !client->frames.empty() && client->frames.back().width == 576 && client->frames.back().height == 800;
  };
  ASSERT_TRUE(pump_until(new_size)) << (client->frames.empty() ? std::string("no frame")
                                                                : std::to_string(client->frames.back().width) + "x" +
                                                                      std::to_string(client->frames.back().height));
  // The bottom-right marker is drawn at the corner of the new size as well.
  EXPECT_EQ(client->frames.back().last, 0xFFFF0000u);
}

TEST_F(windowless_frames, a_view_starts_at_the_size_of_the_window_it_draws_for) {
  WNDCLASSEXW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.lpszClassName = L"WindowlessParent";
  RegisterClassExW(&window_class);
  // The parent is 640 x 360 and never shown; the page lays out at that size only if the engine
  // takes the size from the parent window.
  HWND parent = CreateWindowExW(0, L"WindowlessParent", L"", WS_POPUP, 0, 0, 640, 360, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(parent);
  CefRefPtr<sizeless_client> sizeless = new sizeless_client();
  CefWindowInfo info;
  info.SetAsWindowless(parent);
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, sizeless, site.origin() + "/size.html", CefBrowserSettings(), nullptr));
  // The page's only bridge call reports innerWidth x innerHeight.
  ASSERT_TRUE(pump_until([&] { return !sizeless->calls.empty(); }));
  EXPECT_EQ(sizeless->calls.front().param, "640x360") << "the page lays out at the window's size, not a default one";
  // Drops the client's browser references before the parent window is destroyed.
  sizeless->created.clear();
  DestroyWindow(parent);
}

TEST_F(windowless_frames, loads_report_their_start_and_end_and_failures_their_engine_code) {
  create();
  ASSERT_TRUE(loaded_to_end("/marked.html"));
  // A plain load gives just two events, a start and an end.
  ASSERT_EQ(client->events.size(), 2u);
  EXPECT_EQ(client->events[0], "start");

  client->events.clear();
  browser->GetMainFrame()->LoadURL(site.origin() + "/slow.html");
  // The slow page's start has arrived while its server handler still holds the response, and the
  // second LoadURL then cuts it off.
  ASSERT_TRUE(pump_until([&] { return !client->events.empty(); }));
  browser->GetMainFrame()->LoadURL(site.origin() + "/marked.html");
  ASSERT_TRUE(pump_until([&] { return !client->events.empty() && client->events.back().starts_with("end"); }));
  EXPECT_EQ(client->events.front(), "start");
  // -3 is the code this test expects for a load cancelled by the next one, reported with the slow
  // page's URL.
  EXPECT_NE(std::find(client->events.begin(), client->events.end(), "error -3 " + site.origin() + "/slow.html"),
            client->events.end())
      << "a load cancelled by the next one is an aborted load";
}

TEST_F(windowless_frames, a_new_window_is_asked_for_with_how_the_page_opened_it) {
  create();
  // Lets script open windows without a user gesture, so the window.open in /opens.html reaches
  // OnBeforePopup.
  webkit_settings_set_javascript_can_open_windows_automatically(
      webkit_web_view_get_settings(cef_webkit::web_view_of(browser)), TRUE);
  ASSERT_TRUE(loaded_to_end("/opens.html"));
  ASSERT_TRUE(pump_until([&] { return !client->popups.empty(); }));
  EXPECT_EQ(client->popups[0].url, site.origin() + "/marked.html");
  // A scripted window.open is requested as a new pop-up.
  EXPECT_EQ(client->popups[0].disposition, WOD_NEW_POPUP) << "opened by a script";

  ASSERT_TRUE(loaded_to_end("/link.html"));
  // The view is shown and the page's ready report awaited before the click at (100, 100), which
  // falls inside the 300 x 200 link.
  browser->GetHost()->WasHidden(false);
  ASSERT_TRUE(pump_until([&] { return client->call_with("link") != nullptr; }));
  const CefMouseEvent at{100, 100, 0};
  browser->GetHost()->SendMouseMoveEvent(at, false);
  browser->GetHost()->SendMouseClickEvent(at, MBT_LEFT, false, 1);
  browser->GetHost()->SendMouseClickEvent(at, MBT_LEFT, true, 1);
  ASSERT_TRUE(pump_until([&] { return client->popups.size() == 2; }));
  // A clicked target="_blank" link is requested as a new foreground tab.
  EXPECT_EQ(client->popups[1].disposition, WOD_NEW_FOREGROUND_TAB) << "a clicked link";
}

}  // namespace
