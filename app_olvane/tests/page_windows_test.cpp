// Off-screen page windows: the named locations, the off-screen main page on the desktop, and its
// placement on the monitor the display name chooses.
#include "app_olvane/monitor_placement.h"
#include "app_olvane/tests/main_frame_fixture.h"
#include "tests/support/monitor_layouts.h"
#include "app_shared/main_window.h"
#include "app_shared/single_instance.h"
#include "cpp_lib/framework/cef/osr_window.h"
#include "platform/win/taskbar.h"
#include "tests/support/shown_windows.h"

namespace olvane_testing {
namespace {

// RECT has no equality operator, so its four edges go into a tuple that EXPECT_EQ can compare and
// print as a whole on a mismatch.
std::tuple<LONG, LONG, LONG, LONG> edges(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// The rectangle starts zeroed, and the result of GetWindowRect is not checked.
RECT window_rect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

// A 1920 x 1080 primary screen whose work area leaves out the bottom 40 rows (1080 - 1040), where
// a taskbar along the bottom edge would sit.
const RECT full_hd{0, 0, 1920, 1080};
const RECT full_hd_work{0, 0, 1920, 1040};

class page_windows_test : public main_frame_test {
 protected:
  // Returns the single-page handler's JSON reply as text; success reads code 0 with empty data and
  // message.
  std::string open(const std::string& params) { return frame->handler_web_single_page(params); }
  // The off-screen main page as the main-page loader opens it, on `display`.
  HWND open_main_page(const std::string& display) {
    // Asks for 800 x 600 with is_fullscreen set and splices `display` into display_to_screen; the
    // returned window is whatever is filed under "main", null when nothing is, so callers assert
    // before using it.
    EXPECT_EQ(open(R"({"wnd_id":"main","title":"main","url":"about:blank","location":"center","width":800,)"
                   R"("height":600,"osr":true,"is_fullscreen":true,"display_to_screen":")" +
                   display + R"("})"),
              R"({"code":0,"data":"","msg":""})");
    return frame->m_osrPages.find("main").value_or(nullptr);
  }
};

TEST_F(page_windows_test, locations_place_a_page_on_the_primary_work_area) {
  // A work area with 60 columns cut off the left, as a taskbar on the left edge leaves.
  const RECT taskbar_left{60, 0, 1920, 1080};
  const struct {
    const char* location;
    RECT work;
    int width, height;
    RECT expected;
  } cases[] = {
      {"center_bottom", {0, 0, 1920, 1040}, 400, 300, {760, 680, 1160, 980}},
      {"right_top", taskbar_left, 400, 200, {1460, 0, 1860, 200}},
      {"right_bottom", taskbar_left, 400, 200, {1520, 880, 1920, 1080}},
      {"left_bottom", {0, 40, 1920, 1080}, 400, 200, {0, 840, 400, 1040}},
      {"left_top", taskbar_left, 400, 200, {60, 0, 460, 200}},
      {"center", {0, 0, 1920, 1040}, 401, 301, {759, 369, 1160, 670}},
      // Names are exact; halves of negative numbers truncate toward zero.
      {"Center_Bottom", {0, 0, 1920, 1040}, 2001, 1041, {-40, 0, 1961, 1041}},
  };
  // The same places on the primary monitor wherever a second monitor lies.
  for (const auto& layout : test_support::monitor_layouts()) {
    // Worked numbers: "center" at 401 x 301 on a 1920 x 1040 work area gives left (1920 - 401) / 2
    // = 759 and top (1040 - 301) / 2 = 369, the halves dropped; "Center_Bottom" matches no name
    // and lands as centered, left (1920 - 2001) / 2 = -40 rather than -41, top (1040 - 1041) / 2 =
    // 0; "right_bottom" sits flush with the right and bottom edges, 1920 - 400 = 1520 and 1080 -
    // 200 = 880.
    for (const auto& c : cases) {
      // Each case sets the monitors anew so the primary's work area is the case's own; the
      // expected rectangles are the same for every layout.
      win::set_monitors(test_support::monitors_of(layout, c.work));
      // Computes the rectangle without opening a window, so nothing needs closing between cases.
      const zorvik::cef::asked_rect_t rect = zorvik::page_location_rect(c.location, c.width, c.height);
      EXPECT_EQ(std::make_tuple(rect.left, rect.top, rect.right, rect.bottom),
                std::make_tuple(c.expected.left, c.expected.top, c.expected.right, c.expected.bottom))
          << c.location << ", " << layout.name;
    }
  }
}

// Each description fails its own way: a key of the wrong type (text width, text osr, numeric
// wnd_id, array bar_height), text that is no JSON object, a dialog with no size, sizes not
// positive, and a bottom location given a width but no height.
TEST_F(page_windows_test, bad_descriptions_get_the_handlers_failure_reply_and_open_nothing) {
  for (const char* params : {
           R"({"osr":true,"wnd_id":"p","width":"300"})",
           R"({"osr":"yes","wnd_id":"p"})",
           R"({"osr":true,"wnd_id":7})",
           R"({"osr":true,"wnd_id":"p","bar_height":[1]})",
           // Sizes that are not positive (text that is no object reads as an empty one): an
           // invisible window that would take the focus.
           "no json",
           R"([1,2])",
           R"({"wnd_id":"dialog","osr":false})",
           R"({"wnd_id":"dialog","width":-50,"height":0})",
           R"({"wnd_id":"p","osr":true,"location":"right_bottom","width":300})",
       }) {
    const std::string reply = open(params);
    // rfind from position 0 can only match at the start, so this checks that the reply begins with
    // the failure prefix and the handler's name; whatever follows in the message is not checked.
    EXPECT_EQ(reply.rfind(R"({"code":-1,"data":"","msg":"CMainFrame::handler_web_single_page)", 0), 0u) << params << reply;
  }
  // No failed request left an entry in either the off-screen map or the dialog map.
  EXPECT_TRUE(frame->m_osrPages.data.empty());
  EXPECT_TRUE(frame->m_dlgPages.data.empty());
}

TEST_F(page_windows_test, the_main_page_is_full_screen_hidden_on_the_desktop_and_published_for_a_second_start) {
  // The config is written before the page opens; the page's registry entry below is expected to
  // carry enable_f5=on as f5_enabled.
  dir.write_file("a/b/config/config.ini", "[log]\r\nlevel=1\r\n[web]\r\nenable_f5=on\r\n");
  HWND main = open_main_page("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(edges(window_rect(main)), edges(full_hd)) << "the screen, whatever the width and height";
  EXPECT_FALSE(IsWindowVisible(main));
  EXPECT_TRUE(win::attached_to_desktop(main));
  EXPECT_TRUE(win::taskbar_tab_deleted(main));
  EXPECT_TRUE(GetWindowLongW(main, GWL_STYLE) & WS_CLIPCHILDREN);
  EXPECT_TRUE(frame->m_bPageCreated);
  EXPECT_TRUE(zorvik::cef::osr_window_registry_t::instance().find(main)->f5_enabled);
  // The main page's window and the main frame's window are each published under a named mapping,
  // which a second start of the program reads.
  EXPECT_EQ(window_in_mapping(L"app_olvane"), main);
  EXPECT_EQ(window_in_mapping(L"mainframe_olvane"), window);

  // Running the engine's pending work creates the page's browser and pumping delivers the messages
  // that follow; the window must stay hidden through both.
  cef_fake::run_pending();
  pump();
  EXPECT_FALSE(IsWindowVisible(main)) << "still hidden once its browser exists";
}

// Showing a full-screen window only to hide it again costs start-up its time.
TEST_F(page_windows_test, the_main_page_window_is_never_shown_while_it_opens_but_other_pages_are) {
  // Records each window shown from here on, so a show followed at once by a hide is still seen.
  test_support::shown_windows shown;
  HWND main = open_main_page("main");
  ASSERT_NE(main, nullptr);
  cef_fake::run_pending();
  pump();
  EXPECT_FALSE(shown.ever_shown(main));
  EXPECT_FALSE(IsWindowVisible(main));

  // A page other than the main one, for contrast: its window is shown when it opens.
  open(R"({"wnd_id":"pop","osr":true,"location":"left_top","width":300,"height":200})");
  EXPECT_TRUE(shown.ever_shown(frame->m_osrPages.find("pop").value_or(nullptr)));
}

// An off-screen page shows the title its page asks for; without one, the window class's.
TEST_F(page_windows_test, an_off_screen_page_is_titled_as_its_page_asks) {
  // A title with non-ASCII characters, which must come through intact in the window's UTF-16 text.
  open(R"({"wnd_id":"ad","title":"网吧 广告","osr":true,"width":300,"height":200,"url":"about:blank"})");
  open(R"({"wnd_id":"plain","osr":true,"width":300,"height":200,"url":"about:blank"})");
  const struct {
    const char* id;
    const wchar_t* title;
  } cases[] = {{"ad", L"网吧 广告"}, {"plain", L"OSRWindow"}};
  for (const auto& c : cases) {
    // 64 wide characters hold both expected titles; GetWindowTextW cuts anything longer.
    wchar_t title[64] = {};
    GetWindowTextW(frame->m_osrPages.find(c.id).value_or(nullptr), title, 64);
    EXPECT_EQ(std::wstring(title), c.title) << c.id;
  }
}

TEST_F(page_windows_test, an_open_page_is_shown_again_where_it_is) {
  // left_top at 300 x 200 puts the first window at 0, 0, 300, 200, which the second request must
  // not change.
  const std::string first = R"({"wnd_id":"pop","osr":true,"location":"left_top","width":300,"height":200})";
  open(first);
  HWND pop = frame->m_osrPages.find("pop").value_or(nullptr);
  ASSERT_NE(pop, nullptr);
  EXPECT_FALSE(win::attached_to_desktop(pop)) << "only the main page";
  EXPECT_TRUE(win::taskbar_tab_deleted(pop));
  // Hidden by hand so the second request's effect on visibility shows.
  ShowWindow(pop, SW_HIDE);
  // The same name with another location and size: the handler answers success, files no second
  // page, shows the window again and leaves its rectangle as it was.
  EXPECT_EQ(open(R"({"wnd_id":"pop","osr":true,"location":"right_bottom","width":500,"height":400})"),
            R"({"code":0,"data":"","msg":""})");
  EXPECT_EQ(frame->m_osrPages.data.size(), 1u);
  EXPECT_TRUE(IsWindowVisible(pop));
  EXPECT_EQ(edges(window_rect(pop)), edges(RECT{0, 0, 300, 200}));
}

TEST_F(page_windows_test, other_pages_keep_their_location_rectangle) {
  // One monitor whose work area starts at x 60; right_top 400 wide lands at 1460 exactly as in the
  // location table, so display_to_screen "secondary" does not move a page other than the main one.
  win::set_monitors({monitor(full_hd, {60, 0, 1920, 1080}, true)});
  open(R"({"wnd_id":"pop","osr":true,"location":"right_top","width":400,"height":200,"display_to_screen":"secondary"})");
  EXPECT_EQ(window_rect(frame->m_osrPages.find("pop").value_or(nullptr)).left, 1460);
}

TEST_F(page_windows_test, the_main_page_goes_to_the_chosen_monitor_in_desktop_coordinates) {
  // Expected points are desktop coordinates, where 0, 0 is the top-left corner of all monitors
  // together: with a 1280-wide secondary left of the primary, the primary's left edge is at 1280;
  // asking for a secondary that is not there falls back to the primary at 0, 0.
  const win::monitor_record primary = monitor(full_hd, full_hd_work, true);
  const struct {
    const char* name;
    std::vector<win::monitor_record> monitors;
    const char* display;
    POINT expected;
  } cases[] = {
      {"one monitor", {primary}, "main", {0, 0}},
      {"secondary asked, none there", {primary}, "secondary", {0, 0}},
      {"secondary right of the primary", {primary, monitor({1920, 0, 3840, 1080}, {1920, 0, 3840, 1040})},
       "secondary", {1920, 0}},
      {"primary asked with a secondary", {primary, monitor({1920, 0, 3840, 1080}, {1920, 0, 3840, 1040})},
       "main", {0, 0}},
      {"secondary left of the primary", {primary, monitor({-1280, 0, 0, 1024}, {-1280, 0, 0, 1024})}, "main",
       {1280, 0}},
      {"secondary above the primary", {primary, monitor({0, -900, 1600, 0}, {0, -900, 1600, -40})}, "secondary",
       {1600 - 1920, 0}},
  };
  // Opens the main page on `display` of `monitors`, checks where it went and closes it again.
  const auto expect_placed = [&](const std::vector<win::monitor_record>& monitors, const char* display,
                                 POINT expected, const std::string& name) {
    // Each case destroys the window and empties the map so the next open makes a new "main"
    // window; an open name would otherwise only be shown again where it already was.
    win::set_monitors(monitors);
    HWND main = open_main_page(display);
    ASSERT_NE(main, nullptr) << name;
    const RECT placed = window_rect(main);
    EXPECT_EQ(placed.left, expected.x) << name;
    EXPECT_EQ(placed.top, expected.y) << name;
    DestroyWindow(main);
    frame->m_osrPages.data.clear();
  };
  for (const auto& c : cases) expect_placed(c.monitors, c.display, c.expected, c.name);
  // The desktop's coordinates start at the top-left corner of both monitors: the primary's is
  // where the display has it.
  for (const auto& layout : test_support::monitor_layouts()) {
    expect_placed(test_support::monitors_of(layout, full_hd_work), "main", layout.primary_origin, layout.name);
  }
}

// One primary and 11 more monitors in a row to its right, twelve in all, more than the monitor
// table takes.
TEST_F(page_windows_test, monitors_beyond_the_table_are_ignored) {
  std::vector<win::monitor_record> monitors{monitor(full_hd, full_hd_work, true)};
  for (int i = 1; i < 12; ++i) {
    monitors.push_back(monitor({1920 * i, 0, 1920 * (i + 1), 1080}, {1920 * i, 0, 1920 * (i + 1), 1040}));
  }
  win::set_monitors(monitors);
  HWND main = open_main_page("secondary");
  ASSERT_NE(main, nullptr);
  // The table fills to its size and stops; the secondary chosen is still the first monitor after
  // the primary, and no position line names DISPLAY11.
  EXPECT_EQ(monitor_table.count, monitor_table_size);
  EXPECT_EQ(window_rect(main).left, 1920) << "the first monitor that is not the primary";
  EXPECT_TRUE(logged("set_osr_page_position screen:\\\\.\\DISPLAY10,"));
  EXPECT_FALSE(logged("DISPLAY11"));
}

}  // namespace
}  // namespace olvane_testing
