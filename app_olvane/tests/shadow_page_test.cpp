// Desktop-layer pages on the fake engine and the headless backend: opening them, their window
// in the desktop layer, their frames in both drawing modes, repaints and the quit path.
#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "app_olvane/shadow_dialog.h"
#include "app_olvane/tests/main_frame_fixture.h"
#include "app_olvane/web_dialog.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "platform/win/gdi.h"
#include "tests/support/isolation.h"
#include "tests/support/text_count.h"

namespace olvane_testing {
namespace {

// The handlers' success reply: code 0 with empty data and message.
const std::string okay = R"({"code":0,"data":"","msg":""})";

TEST(premultiply_bgra, colours_are_scaled_by_alpha_rounding_down_and_padding_stays) {
  const struct {
    std::uint8_t in[4];
    std::uint8_t out[4];
  } cases[] = {
      {{200, 100, 50, 128}, {100, 50, 25, 128}},
      {{200, 100, 50, 0}, {0, 0, 0, 0}},
      {{200, 100, 50, 255}, {200, 100, 50, 255}},
      {{255, 1, 254, 1}, {1, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    // One pixel per row, rows 8 bytes apart: the 4 padding bytes are not pixels.
    std::vector<std::uint8_t> bits = {c.in[0], c.in[1], c.in[2], c.in[3], 9, 9, 9, 9,
                                      c.in[0], c.in[1], c.in[2], c.in[3], 9, 9, 9, 9};
    premultiply_bgra(bits.data(), 1, 2, 8);
    for (int row = 0; row < 2; ++row) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(bits[row * 8 + i], c.out[i]) << int(c.in[3]);
      // The padding bytes still hold 9, so only the 4 bytes of each row's pixel were touched.
      for (int i = 4; i < 8; ++i) EXPECT_EQ(bits[row * 8 + i], 9);
    }
  }
}

// Opens desktop-layer pages through the frame's shadow-page handler and reads their drawing back
// from the fake window surfaces.
class shadow_page_test : public main_frame_test {
 protected:
  // The registry is process-wide: each case starts with none of its names.
  void TearDown() override {
    main_frame_test::TearDown();
    shadow_window_registry().clear();
  }
  std::string open(const std::string& params) { return frame->handler_web_shadow_page(params); }
  // The page "live" at 100, 50, 200 x 100, its browser created.
  std::shared_ptr<CefShadowDlg> open_live_page() {
    // Running the engine's pending work creates the browser and pumping delivers its messages, so
    // the page returns with its browser attached, or null when nothing was filed under "live".
    EXPECT_EQ(open(R"({"wnd_id":"live","url":"http://127.0.0.1:9980/live.html","x":100,"y":50,)"
                   R"("width":200,"height":100})"),
              okay);
    cef_fake::run_pending();
    pump();
    return frame->m_shadowPages.find("live").value_or(nullptr);
  }
  // The last browser the fake engine made, which is the page's own only while no other was made
  // after it; tests that open another page read it again.
  CefRefPtr<cef_fake::fake_browser> browser_of_page() { return cef_fake::state().browsers.back(); }
  // The pixel at 5, 5 of the window's canvas; 0 both when nothing was drawn and when a fully
  // transparent pixel was, so a 0 check covers either.
  static std::uint32_t canvas_pixel(HWND window) {
    const auto canvas = win::window_canvas_of(window);
    return canvas ? canvas->pixel(5, 5) : 0;
  }
  // The same reading from the picture handed to a layered window.
  static std::uint32_t layered_pixel(HWND window) {
    const auto picture = win::layered_frame_of(window);
    return picture ? picture->pixel(5, 5) : 0;
  }
  int log_count(const std::string& part) { return static_cast<int>(test_support::count_of(log_text(), part)); }

  // Half-transparent blue-green, premultiplied: A 128, R 25, G 50, B 100.
  static constexpr std::uint32_t frame_pixel = 0x80193264;
};

TEST_F(shadow_page_test, the_page_is_a_click_through_window_below_all_others_with_a_transparent_browser_at_5_fps) {
  auto page = open_live_page();
  ASSERT_NE(page, nullptr);
  const HWND live = page->GetSafeHwnd();
  RECT rect{};
  GetWindowRect(live, &rect);
  // 100, 50 with 200 x 100 gives right 300 and bottom 150.
  EXPECT_EQ(std::make_tuple(rect.left, rect.top, rect.right, rect.bottom), std::make_tuple(100L, 50L, 300L, 150L));
  wchar_t title[16] = {};
  GetWindowTextW(live, title, 16);
  EXPECT_EQ(std::wstring(title), L"live");
  const DWORD ex_style = static_cast<DWORD>(GetWindowLongW(live, GWL_EXSTYLE));
  // A tool window that takes no activation, layered, and transparent to the mouse, which makes it
  // click-through.
  for (DWORD bit : {WS_EX_TOOLWINDOW, WS_EX_NOACTIVATE, WS_EX_LAYERED, WS_EX_TRANSPARENT}) EXPECT_TRUE(ex_style & bit) << bit;
  EXPECT_TRUE(win::attached_to_desktop(live));
  EXPECT_TRUE(IsWindowVisible(live));

  // The browser draws without a window of its own onto a transparent background at 5 frames a
  // second, leaves the cursor alone, and is filed under the page's name.
  const auto browser = browser_of_page();
  EXPECT_EQ(browser->url, "http://127.0.0.1:9980/live.html");
  EXPECT_EQ(browser->window_info.parent_window, live);
  EXPECT_TRUE(browser->window_info.windowless_rendering_enabled);
  EXPECT_TRUE(browser->window_info.transparent_painting_enabled);
  EXPECT_EQ(browser->settings.windowless_frame_rate, 5);
  EXPECT_TRUE(browser->host->cursor_change_disabled);
  EXPECT_EQ(web->get_browser("live").get(), browser.get());
  EXPECT_TRUE(logged("handler_web_shadow_page js:"));
  EXPECT_TRUE(logged("wnd_id=live, url:http://127.0.0.1:9980/live.html, screen:"));
}

// A second request for "live" with another URL, place and size answers success, makes no browser,
// shows the hidden window again and keeps the same delegate under the name.
TEST_F(shadow_page_test, an_open_name_is_only_shown_again_and_keeps_its_delegate) {
  auto page = open_live_page();
  ASSERT_NE(page, nullptr);
  const auto delegate = shadow_window_registry().at("live");
  ShowWindow(page->GetSafeHwnd(), SW_HIDE);
  const size_t browsers = cef_fake::state().browsers.size();
  EXPECT_EQ(open(R"({"wnd_id":"live","url":"http://other/","x":0,"y":0,"width":50,"height":50})"), okay);
  EXPECT_TRUE(IsWindowVisible(page->GetSafeHwnd()));
  EXPECT_EQ(cef_fake::state().browsers.size(), browsers);
  EXPECT_EQ(shadow_window_registry().at("live"), delegate);
}

TEST_F(shadow_page_test, hide_pop_wnd_hides_the_page_and_neither_show_pop_wnd_nor_new_frames_show_it) {
  auto page = open_live_page();
  ASSERT_NE(page, nullptr);
  const HWND live = page->GetSafeHwnd();
  const std::string live_request = R"({"wnd_id":"live"})";
  EXPECT_EQ(frame->handler_hide_single_page(live_request), okay);
  EXPECT_FALSE(IsWindowVisible(live));

  // Neither a show request nor a freshly painted frame brings the hidden page back, and the page
  // stays in its map.
  EXPECT_EQ(frame->handler_show_web_single_page(live_request, true), okay);
  cef_fake::paint(browser_of_page(), frame_pixel);
  pump();
  EXPECT_FALSE(IsWindowVisible(live));
  EXPECT_TRUE(frame->m_shadowPages.find("live")) << "hiding keeps the page";
}

TEST_F(shadow_page_test, bad_descriptions_answer_the_handlers_failure_or_take_defaults) {
  // One monitor only, so asking for the secondary gets its own failure message and opens nothing.
  win::set_monitors({monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true)});
  EXPECT_EQ(open(R"({"wnd_id":"second","display_to_screen":"secondary"})"),
            R"({"code":-1,"data":"","msg":"There is no secondary screen"})");
  EXPECT_TRUE(logged("only one screen, skip secondary call"));
  EXPECT_FALSE(frame->m_shadowPages.find("second"));

  // A width given as text fails with the handler's name in the message.
  const std::string typed = open(R"({"wnd_id":"typed","width":"wide"})");
  EXPECT_NE(typed.find(R"("code":-1)"), std::string::npos);
  EXPECT_NE(typed.find("CMainFrame::handler_web_shadow_page"), std::string::npos);
  EXPECT_FALSE(frame->m_shadowPages.find("typed"));

  EXPECT_EQ(open("not json"), R"({"code":-1,"data":"","msg":"CMainFrame::handler_web_shadow_page"})")
      << "every key at its default: no size";
  EXPECT_FALSE(frame->m_shadowPages.find(""));
  // With only a size given, the request succeeds and the page is filed under the default wnd_id.
  EXPECT_EQ(open(R"({"width":200,"height":100})"), okay) << "the other keys at their defaults";
  EXPECT_TRUE(frame->m_shadowPages.find(""));
}

TEST_F(shadow_page_test, frames_are_drawn_unchanged_over_a_transparent_surface_and_nothing_before_the_first) {
  auto page = open_live_page();
  ASSERT_NE(page, nullptr);
  const HWND live = page->GetSafeHwnd();
  // By default the page draws on its window's surface rather than through a layered picture.
  EXPECT_FALSE(page->layered());
  // Before any frame, an update message and a forced erase and repaint draw nothing and write no
  // notify line.
  SendMessageW(live, WM_SHADOW_UPDATE, 0, 0);
  EXPECT_EQ(RedrawWindow(live, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE), TRUE);
  EXPECT_FALSE(page->image_ready());
  EXPECT_EQ(canvas_pixel(live), 0u) << "nothing drawn before the first frame";
  EXPECT_EQ(log_count("shadow dlg received notify."), 0);

  // After one frame the page logs that it is ready and erases; the pixel comes back exactly as
  // painted.
  cef_fake::paint(browser_of_page(), frame_pixel);
  pump();
  EXPECT_TRUE(logged("name=live shadow dlg is already."));
  EXPECT_TRUE(logged("name=live shadow dlg on erase bkgnd, pDC="));
  EXPECT_EQ(canvas_pixel(live), frame_pixel) << "premultiplied frames are not premultiplied again";

  // An all-zero frame after a coloured one leaves 0, so each drawing starts from a cleared surface
  // rather than blending over the last.
  cef_fake::paint(browser_of_page(), 0x00000000);
  pump();
  EXPECT_EQ(canvas_pixel(live), 0u) << "the surface is cleared before each drawing";
}

// At 5 frames a second per page, a line per frame would fill the day's log in hours: an animating
// page adds no more than its first frame's info line.
TEST_F(shadow_page_test, an_animating_page_writes_its_per_frame_lines_at_debug_level_only) {
  auto page = open_live_page();
  ASSERT_NE(page, nullptr);
  const int info_lines_before = log_count("[info] ");
  constexpr int frames = 300;  // a minute at 5 frames a second
  for (int frame_number = 0; frame_number < frames; ++frame_number) {
    // Frames alternate between transparent and the coloured pixel, so each differs from the one
    // before.
    cef_fake::paint(browser_of_page(), frame_number % 2 ? frame_pixel : 0x00000000);
    pump();
  }
  EXPECT_EQ(log_count("[info] name=live shadow dlg is already."), 1) << "the first frame";
  EXPECT_LE(log_count("[info] ") - info_lines_before, 2);
  // 299 debug lines for readiness: every frame after the first, whose line is at info level; over
  // all 300 frames at most two new info lines appear.
  EXPECT_EQ(log_count("[debug] name=live shadow dlg is already."), frames - 1);
  EXPECT_GE(log_count("[debug] name=live shadow dlg on erase bkgnd, pDC="), frames) << "still there at debug level";
  EXPECT_GE(log_count("[debug] name=live shadow dlg received notify."), frames);
}

TEST_F(shadow_page_test, custom_win7_selects_the_layered_picture) {
  // custom_win7=1 in the config turns on the layered picture, as use_layered_shadow_window
  // reports.
  dir.write_file("a/b/config/config.ini", "[log]\r\nlevel=1\r\n[config]\r\ncustom_win7=1\r\n");
  EXPECT_TRUE(use_layered_shadow_window());
  auto page = open_live_page();
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->layered());
  const HWND live = page->GetSafeHwnd();
  EXPECT_TRUE(GetWindowLongW(live, GWL_EXSTYLE) & WS_EX_TRANSPARENT);
  // No picture exists before the first frame; afterwards the layered picture carries the frame's
  // pixel and no canvas is ever made.
  EXPECT_FALSE(win::layered_frame_of(live));

  cef_fake::paint(browser_of_page(), frame_pixel);
  pump();
  EXPECT_EQ(layered_pixel(live), frame_pixel);
  EXPECT_FALSE(win::window_canvas_of(live)) << "a layered window is never erased";
}

TEST_F(shadow_page_test, use_layered_shadow_window_follows_custom_win7_only_on_this_system) {
  // "0", an empty value and "yes" all leave it off, unlike the 1 of the test above.
  for (const char* value : {"0", "", "yes"}) {
    dir.write_file("a/b/config/config.ini", std::string("[config]\r\ncustom_win7=") + value + "\r\n");
    EXPECT_FALSE(use_layered_shadow_window()) << value;
  }
  // find_wallpaper_worker finds no window here.
  EXPECT_EQ(find_wallpaper_worker(), nullptr);
}

TEST_F(shadow_page_test, shadow_notify_repaints_every_page_and_the_quit_path_ends_them) {
  auto page = open_live_page();
  ASSERT_NE(page, nullptr);
  cef_fake::paint(browser_of_page(), frame_pixel);
  pump();
  const int repaints = log_count("shadow dlg received notify.");
  // WM_SHADOW_NOTIFY sent to the main window answers 1 and repaints each open page once: one page
  // here, so one more notify line, with the canvas still showing the last frame.
  EXPECT_EQ(send(WM_SHADOW_NOTIFY), 1);
  pump();
  EXPECT_EQ(log_count("shadow dlg received notify."), repaints + 1);
  EXPECT_EQ(canvas_pixel(page->GetSafeHwnd()), frame_pixel);

  // The quit path ends every process named like the program: only this test's own may be seen.
  ASSERT_TRUE(test_support::isolated() & test_support::isolate::processes);
  frame->quit_main_process();
  EXPECT_FALSE(IsWindow(page->GetSafeHwnd()));
  // The quit path destroys the page's window and ends the program's own process once, as own_ends
  // counts.
  EXPECT_EQ(own_ends, 1);
}

// A closed page's dialog goes when the main window lets go of it, as it does at its end; the
// engine may still paint for its browser.
TEST_F(shadow_page_test, a_closed_page_leaves_the_registry_and_later_frames_reach_nothing_of_it) {
  // The delegate count is taken before the page opens so the check after destroying the window
  // shows the page's delegate removed.
  const std::size_t delegates_before = web->handler()->render_delegates.data.size();
  auto page = open_live_page();
  ASSERT_NE(page, nullptr);
  const auto closed_browser = browser_of_page();
  // Destroying the window alone drops the name from the registry and the page's delegate from the
  // handler.
  DestroyWindow(page->GetSafeHwnd());
  EXPECT_EQ(shadow_window_registry().count("live"), 0u);
  EXPECT_EQ(web->handler()->render_delegates.data.size(), delegates_before);
  {
    // The page leaves the map under the map's own mutex; resetting then drops the test's last
    // reference to it.
    std::lock_guard lock(frame->m_shadowPages.mutex);
    frame->m_shadowPages.data.erase("live");
  }
  page.reset();
  // The engine still paints for the closed browser, and no readiness line shows that the frame
  // reached nothing.
  cef_fake::paint(closed_browser, frame_pixel);
  pump();
  EXPECT_FALSE(logged("name=live shadow dlg is already.")) << "the frame is dropped";

  // The name opens anew: the new page draws the frames of its own browser.
  auto again = open_live_page();
  ASSERT_NE(again, nullptr);
  // The closed browser paints white before the new browser paints its frame; the new page ends
  // ready and showing the new browser's pixel.
  cef_fake::paint(closed_browser, 0xFFFFFFFF);
  cef_fake::paint(browser_of_page(), frame_pixel);
  pump();
  EXPECT_TRUE(again->image_ready());
  EXPECT_EQ(canvas_pixel(again->GetSafeHwnd()), frame_pixel);
}

TEST_F(shadow_page_test, a_page_that_closes_itself_takes_its_window_and_its_name_opens_a_new_page) {
  auto page = open_live_page();
  ASSERT_NE(page, nullptr);
  const HWND live = page->GetSafeHwnd();
  const auto closed_browser = browser_of_page();
  cef_fake::paint(closed_browser, frame_pixel);
  pump();
  // window.close(): the engine closes the browser without the program asking.
  web->handler()->DoClose(closed_browser);
  web->handler()->OnBeforeClose(closed_browser);
  pump();
  // Beyond the window, the name also leaves the registry.
  EXPECT_FALSE(IsWindow(live)) << "the window kept showing the page's last frame";
  EXPECT_EQ(shadow_window_registry().count("live"), 0u);

  auto again = open_live_page();
  ASSERT_NE(again, nullptr);
  // A new page object with a new browser, shown and drawing its own frames.
  EXPECT_NE(again, page) << "asked again, the name opens a new page";
  EXPECT_NE(browser_of_page().get(), closed_browser.get());
  EXPECT_TRUE(IsWindowVisible(again->GetSafeHwnd()));
  cef_fake::paint(browser_of_page(), frame_pixel);
  pump();
  EXPECT_EQ(canvas_pixel(again->GetSafeHwnd()), frame_pixel);
}

// Each case asks for more than the screen; each window comes out inside 1920 x 1080 with a warning
// line naming the page; "far" at -5000, 3000 keeps its 400 x 300 and moves in to left 0 and bottom
// 1080, so its top is 1080 - 300 = 780.
TEST_F(shadow_page_test, every_page_call_that_sizes_a_window_keeps_it_on_the_screens_with_a_line) {
  const std::string page = R"("url":"http://127.0.0.1:9980/page.html")";
  const struct {
    const char* what;
    std::string params;
    bool shadow;  // pop_shadow_wnd, else pop_wnd
    const char* id;
    RECT given;
  } cases[] = {
      {"a desktop-layer page", R"({"wnd_id":"layer","x":0,"y":0,"width":100000,"height":100000,)" + page + "}", true,
       "layer", {0, 0, 1920, 1080}},
      {"a desktop-layer page off the screen", R"({"wnd_id":"far","x":-5000,"y":3000,"width":400,"height":300,)" + page + "}",
       true, "far", {0, 780, 400, 1080}},
      {"an off-screen page", R"({"wnd_id":"osr","osr":true,"width":100000,"height":100000,)" + page + "}", false, "osr",
       {0, 0, 1920, 1080}},
      {"a dialog", R"({"wnd_id":"dialog","width":100000,"height":100000,)" + page + "}", false, "dialog",
       {0, 0, 1920, 1080}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.shadow ? open(c.params) : frame->handler_web_single_page(c.params), okay) << c.what;
    cef_fake::run_pending();
    pump();
    HWND window = nullptr;
    // Desktop-layer pages are looked up in the shadow map; the others in the dialog map, else the
    // off-screen map.
    if (c.shadow) window = frame->m_shadowPages.find(c.id).value_or(nullptr)->GetSafeHwnd();
    else if (const auto dialog = frame->m_dlgPages.find(c.id)) window = (*dialog)->GetSafeHwnd();
    else window = frame->m_osrPages.find(c.id).value_or(nullptr);
    RECT rect{};
    GetWindowRect(window, &rect);
    EXPECT_EQ(std::make_tuple(rect.left, rect.top, rect.right, rect.bottom),
              std::make_tuple(c.given.left, c.given.top, c.given.right, c.given.bottom))
        << c.what;
    EXPECT_TRUE(logged(std::string("[warning] page ") + c.id + " asked for ")) << c.what;
  }
}

// Sizes that are not positive, and sums that pass what 32 bits hold: each is refused or clipped
// as its true numbers say, never as the numbers they would wrap round to.
TEST_F(shadow_page_test, sizes_past_32_bits_or_not_positive_are_refused_or_clipped_with_a_line) {
  // Worked: "right" at 2147483000 plus width 1000 passes 2147483647, the largest 32-bit int, and
  // keeps its width ending at 1920, left 920; "below" at 2147483647 with height 1 passes it by one
  // and lands at 1079 to 1080; "past" sums two values of -2147483648, which wrap to 0 in 32 bits,
  // yet is refused for its width.
  const struct {
    std::string params;
    bool shadow;                // pop_shadow_wnd, else pop_wnd
    std::optional<RECT> given;  // nothing: refused
  } cases[] = {
      {R"({"wnd_id":"flat","width":0,"height":300})", true, std::nullopt},
      {R"({"wnd_id":"thin","width":-100,"height":300})", true, std::nullopt},
      {R"({"wnd_id":"past","x":-2147483648,"y":0,"width":-2147483648,"height":300})", true, std::nullopt},
      {R"({"wnd_id":"right","x":2147483000,"y":0,"width":1000,"height":300})", true, RECT{920, 0, 1920, 300}},
      {R"({"wnd_id":"below","x":0,"y":2147483647,"width":300,"height":1})", true, RECT{0, 1079, 300, 1080}},
      {R"({"wnd_id":"narrow","width":-2147483648,"height":300})", false, std::nullopt},
      {R"({"wnd_id":"narrow_osr","osr":true,"width":-2147483648,"height":300})", false, std::nullopt},
      {R"({"wnd_id":"low","osr":true,"location":"right_bottom","width":300,"height":-2147483648})", false, std::nullopt},
      {R"({"wnd_id":"bottom","location":"center_bottom","width":-2147483648,"height":100})", false, std::nullopt},
  };
  // Indexed by the bool: false picks the single-page handler's name, true the shadow-page
  // handler's.
  const std::string label_of[] = {"CMainFrame::handler_web_single_page", "CMainFrame::handler_web_shadow_page"};
  for (const auto& c : cases) {
    const std::string reply = c.shadow ? open(c.params) : frame->handler_web_single_page(c.params);
    cef_fake::run_pending();
    pump();
    // The page's name is read back from the request itself, for the warning line and the map
    // lookups.
    const std::string id = zorvik::parse_json_object(c.params).value()["wnd_id"].asString();
    EXPECT_TRUE(logged("[warning] page " + id + " asked for ")) << c.params;
    HWND window = nullptr;
    if (const auto shadow = frame->m_shadowPages.find(id)) window = (*shadow)->GetSafeHwnd();
    else if (const auto dialog = frame->m_dlgPages.find(id)) window = (*dialog)->GetSafeHwnd();
    else window = frame->m_osrPages.find(id).value_or(nullptr);
    // A refused size answers exactly the failure reply with the handler's name and leaves no
    // window under the name in any map.
    if (!c.given) {
      EXPECT_EQ(reply, R"({"code":-1,"data":"","msg":")" + label_of[c.shadow] + R"("})") << c.params;
      EXPECT_EQ(window, nullptr) << c.params;
      continue;
    }
    EXPECT_EQ(reply, okay) << c.params;
    RECT rect{};
    GetWindowRect(window, &rect);
    EXPECT_EQ(std::make_tuple(rect.left, rect.top, rect.right, rect.bottom),
              std::make_tuple(c.given->left, c.given->top, c.given->right, c.given->bottom))
        << c.params;
  }
}

TEST_F(shadow_page_test, a_page_gone_before_its_browser_exists_is_never_reached_by_it) {
  // Made directly rather than through the handler, with a logger that drops every line.
  auto page = std::make_unique<CefShadowDlg>(*web, [](logger::level_t, const std::string&) {});
  // The page is destroyed right after asking for its window, before the engine has made its
  // browser.
  page->create_window(RECT{0, 0, 50, 50}, "early", "http://127.0.0.1:9980/early.html");
  page.reset();
  EXPECT_EQ(shadow_window_registry().count("early"), 0u);
  // The web side still files the new browser under the page's name.
  cef_fake::run_pending();  // the browser arrives now
  pump();
  EXPECT_EQ(web->get_browser("early").get(), browser_of_page().get()) << "filed under its name all the same";
  // This frame carries no expectation: the test passes when it reaches nothing of the destroyed
  // page.
  cef_fake::paint(browser_of_page(), frame_pixel);
  pump();
}

TEST(shadow_window, frames_reach_the_callback_only_from_the_attached_browser) {
  // A plain test with no fixture, so the fake engine is reset by hand at the start and the end,
  // keeping other tests' browsers out.
  cef_fake::reset();
  int frames = 0;
  CefRefPtr<zorvik::cef::shadow_window> delegate(
      new zorvik::cef::shadow_window([&](const void*, int, int) { ++frames; }));
  auto own = cef_fake::make_browser();
  auto other = cef_fake::make_browser();
  const std::uint32_t pixel = 0;
  // Before `browser` is set every frame is dropped; after it, frames from another browser are
  // dropped while the attached browser's pass, a PET_POPUP frame included.
  delegate->OnPaint(own, PET_VIEW, {}, &pixel, 1, 1);
  EXPECT_EQ(frames, 0) << "dropped before the browser is attached";
  delegate->browser = own;
  delegate->OnPaint(other, PET_VIEW, {}, &pixel, 1, 1);
  EXPECT_EQ(frames, 0);
  delegate->OnPaint(own, PET_POPUP, {}, &pixel, 1, 1);
  EXPECT_EQ(frames, 1);
  cef_fake::reset();
}

TEST_F(shadow_page_test, to_browser_runs_once_per_map_that_holds_the_name) {
  open_live_page();
  // Counts, over every fake browser, the scripts equal to the code a to_browser call with content
  // x builds.
  auto to_browser_runs = [] {
    const std::string code = zorvik::cef::js_call_code("to_browser", "x");
    std::size_t runs = 0;
    for (const auto& browser : cef_fake::state().browsers) {
      for (const auto& script : scripts(browser)) runs += script == code;
    }
    return runs;
  };
  // One run, since only the desktop-layer page holds "live".
  EXPECT_EQ(frame->to_browser(R"({"wnd_id":"live","content":"x"})"), okay);
  EXPECT_EQ(to_browser_runs(), 1u) << "a desktop-layer page only";

  // A dialog page of the same name: the text is run a second time.
  EXPECT_EQ(frame->handler_web_single_page(
                R"({"wnd_id":"live","url":"http://127.0.0.1:9980/d.html","width":400,"height":300})"),
            okay);
  cef_fake::run_pending();
  pump();
  // With a dialog also named "live", the call runs once in each: the earlier 1 plus 2 now makes 3.
  EXPECT_EQ(frame->to_browser(R"({"wnd_id":"live","content":"x"})"), okay);
  EXPECT_EQ(to_browser_runs(), 3u) << "a dialog and a desktop-layer page of one name";
}

}  // namespace
}  // namespace olvane_testing
