// The main window's pop-up pages: placement, the off-screen kind, game links and the
// operations on open pages.
#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>

#include "app_cashier/tests/main_frame_fixture.h"
#include "app_cashier/web_dialog.h"
#include "cpp_lib/framework/cef/osr_window.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/page_api/cashier/tests/fake_programs.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "platform/win/monitors.h"
#include "platform/win/core/named_objects.h"
#include "platform/win/core/shell.h"
#include "platform/win/taskbar.h"
#include "tests/support/shown_windows.h"

namespace cashier_testing {
namespace {

using zorvik::testing::path_guard_t;
using zorvik::testing::prepend_to_path;
using zorvik::testing::recorded_arguments;
using zorvik::testing::write_recording_program;

class page_windows_test : public pop_up_test {
 protected:
  // An off-screen page opened through pop_wnd, its browser arrived.
  CefRefPtr<cef_fake::fake_browser> pop_osr(const std::string& id) {
    // Builds the request by concatenating JSON text, so an id with a quote or backslash would
    // produce malformed JSON; the ids used here are plain words. The URL becomes page_origin plus
    // "/<id>.html", and an accepted request answers code 0 with empty data and message.
    EXPECT_EQ(frame->handler_web_single_page(R"({"osr":true,"width":300,"height":200,"wnd_id":")" + id +
                                             R"(","url":")" + page_origin + "/" + id + R"(.html"})"),
              R"({"code":0,"data":"","msg":""})");
    // The fake engine delivers browsers only when its pending work runs, so back() is the browser
    // of this page only after this call.
    cef_fake::run_pending();
    return cef_fake::state().browsers.back();
  }
};

// Each case places a page inside a given work area, and the rectangle is checked as computed
// rather than as a real window. For example, right_bottom of 300x200 in {0,0,1920,1040} gives left
// 1920-300=1620 and top 1040-200=840.
TEST_F(page_windows_test, placement_rules_measure_from_the_work_area) {
  // float_width matters only for right_float_window, where it becomes the window's width over the
  // full height (48 gives 1872..1920).
  const struct {
    RECT work;
    const char* location;
    int width, height, float_width;
    zorvik::cef::asked_rect_t expected;
  } cases[] = {
      {{0, 0, 1920, 1040}, "right_bottom", 300, 200, 0, {1620, 840, 1920, 1040}},
      {{60, 0, 1920, 1080}, "right_top", 300, 200, 0, {1560, 0, 1860, 200}},
      {{60, 0, 1920, 1080}, "right_bottom", 300, 200, 0, {1620, 880, 1920, 1080}},
      {{0, 40, 1920, 1080}, "left_bottom", 300, 200, 0, {0, 840, 300, 1040}},
      {{60, 40, 1920, 1080}, "left_top", 300, 200, 0, {60, 40, 360, 240}},
      {{0, 0, 1920, 1040}, "center_bottom", 301, 100, 0, {809, 880, 1110, 980}},
      {{0, 0, 1920, 1040}, "right_side", 300, 200, 0, {1620, 5, 1920, 1035}},
      {{0, 0, 1920, 1040}, "right_float_window", 300, 200, 48, {1872, 0, 1920, 1040}},
      {{0, 0, 1920, 1040}, "", 801, 601, 0, {559, 219, 1360, 820}},
      {{0, 0, 1920, 1040}, "Right_Bottom", 800, 600, 0, {560, 220, 1360, 820}},
      // Page-given numbers never wrap around: the edges are formed in 64 bits.
      {{0, 0, 1920, 1040}, "right_bottom", INT_MAX, INT_MIN, 0, {1920 - INT_MAX, 1040 - std::int64_t{INT_MIN}, 1920, 1040}},
      {{60, 40, 1920, 1080}, "left_top", INT_MAX, INT_MAX, 0, {60, 40, 60 + std::int64_t{INT_MAX}, 40 + std::int64_t{INT_MAX}}},
      {{0, 0, 1920, 1040}, "center", INT_MIN, -3, 0, {1073742784, 521, -1073740864, 518}},
      {{0, 0, 1920, 1040}, "right_side", INT_MIN, 0, 0, {1920 - std::int64_t{INT_MIN}, 5, 1920, 1035}},
      {{0, 0, 1920, 1040}, "right_float_window", 0, 0, INT_MIN, {1920 - std::int64_t{INT_MIN}, 0, 1920, 1040}},
  };
  // The same places on the primary monitor wherever the second monitor lies.
  for (const auto& each : test_support::monitor_layouts()) {
    // The layout is set before each run so the same expectations are checked against every monitor
    // arrangement.
    layout = each;
    for (const auto& c : cases) {
      // The work area must be set before compute_page_rect, which reads it.
      set_work_area(c.work);
      // Centred cases round down: 801x601 in 1920x1040 gives (1920-801)/2=559 and
      // (1040-601)/2=219. "Right_Bottom" is not matched, so the page is centred: (1920-800)/2=560.
      // For "center" with INT_MIN x -3, the left is (1920+2147483648)/2=1073742784 and the right
      // is that plus INT_MIN, which is -1073740864.
      const zorvik::cef::asked_rect_t rect = compute_page_rect(c.location, c.width, c.height, c.float_width);
      EXPECT_EQ(std::tie(rect.left, rect.top, rect.right, rect.bottom),
                std::tie(c.expected.left, c.expected.top, c.expected.right, c.expected.bottom))
          << c.location << " " << c.width << "x" << c.height << ", " << each.name;
    }
  }
}

// A case that fails inside parsing or type conversion answers the label followed by exception
// text. A case that the handler rejects on its own checks answers exactly the label.
TEST_F(page_windows_test, bad_descriptions_open_nothing_and_answer_the_failure) {
  const std::string label = "CMainFrame::handler_web_single_page";
  const struct {
    const char* params;
    bool with_exception_text;
  } cases[] = {
      {"not json", false},
      {R"({"osr":true,"location":"right_float_window","width":10})", false},
      {R"({"osr":true,"width":"300"})", true},
      {R"({"osr":"yes"})", true},
      {R"({"osr":true,"wnd_id":7})", true},
      {R"({"osr":true,"width":1e30})", true},
      {R"({"osr":true,"location":"right_float_window","float_button_width":"48"})", true},
      {"[1,2]", true},
      {R"({"wnd_id":"w","width":"300"})", true},
      {R"({"wnd_id":"w","title":5})", true},
      {R"({"wnd_id":"w","is_resizing":"yes"})", true},
      {R"({"wnd_id":"w","location":"right_float_window"})", false},
      // Sizes that are not positive: an invisible window that would take the focus.
      {R"({"wnd_id":"w","width":-50,"height":0})", false},
      {R"({"wnd_id":"w","location":"right_bottom","width":300})", false},
      {R"({"wnd_id":"w","osr":true,"width":0,"height":200})", false},
      {R"({"wnd_id":"w","location":"right_float_window","float_button_width":-48})", false},
  };
  for (const auto& c : cases) {
    // The reply is assumed to be valid JSON; dereferencing an empty parse result here would be
    // undefined.
    Json::Value reply = *zorvik::parse_json(frame->handler_web_single_page(c.params));
    EXPECT_EQ(reply["code"], -1) << c.params;
    EXPECT_EQ(reply["data"], "") << c.params;
    const std::string msg = reply["msg"].asString();
    if (c.with_exception_text) {
      // A bare prefix is not enough: the message must be longer than the label, proving that the
      // exception text was appended.
      EXPECT_TRUE(msg.starts_with(label) && msg.size() > label.size()) << c.params << " " << msg;
    } else {
      EXPECT_EQ(msg, label) << c.params;
    }
  }
  // After every case, neither page map holds an entry and the fake engine created no browser, so a
  // rejected description leaves nothing half-opened.
  EXPECT_TRUE(frame->m_osrPages.data.empty());
  EXPECT_TRUE(frame->m_dlgPages.data.empty());
  EXPECT_TRUE(cef_fake::state().browsers.empty());
  // The right_float_window cases log the float_button entry line, and the cases without
  // float_button_width log the missing-parameter error.
  EXPECT_TRUE(logged("[info] float_button call"));
  EXPECT_TRUE(logged("[error] float_button_width参数缺失"));
}

// This process's top-level windows.
int top_level_windows() {
  // The callback's comma expression increments the counter passed through LPARAM and still returns
  // TRUE, so the enumeration never stops early.
  int count = 0;
  EnumWindows([](HWND, LPARAM counted) { return ++*reinterpret_cast<int*>(counted), TRUE; },
              reinterpret_cast<LPARAM>(&count));
  // EnumWindows visits every top-level window it can see, so the callers compare counts taken
  // before and after rather than reading an absolute value.
  return count;
}

// A page whose browser the engine refuses (short of descriptors) leaves no window and no entry,
// is logged, and answers the failure; asked again once the engine takes browsers, it opens.
TEST_F(page_windows_test, a_page_the_engine_refuses_a_browser_fails_alone_and_opens_when_asked_again) {
  const std::string label = "CMainFrame::handler_web_single_page";
  const std::string kinds[] = {R"({"wnd_id":"dialog","width":300,"height":200,"url":"about:blank"})",
                               R"({"wnd_id":"offscreen","osr":true,"width":300,"height":200,"url":"about:blank"})"};
  const int windows_before = top_level_windows();
  // While refuse_creation is set, the fake engine declines every browser request, both the
  // windowed and the off-screen kind.
  cef_fake::state().refuse_creation = true;
  for (const std::string& params : kinds)
    EXPECT_EQ(frame->handler_web_single_page(params), zorvik::api_reply(-1, label, "")) << params;
  cef_fake::run_pending();
  EXPECT_TRUE(frame->m_dlgPages.data.empty());
  EXPECT_TRUE(frame->m_osrPages.data.empty());
  // Equal counts before and after show that a window made for a refused page was destroyed, not
  // merely hidden.
  EXPECT_EQ(top_level_windows(), windows_before) << "a window of a refused page is left";
  EXPECT_TRUE(logged("[warning] page dialog not opened: the engine refused its browser"));
  EXPECT_TRUE(logged("[warning] page offscreen not opened: the engine refused its browser"));

  // The same two descriptions are sent again unchanged, so success depends only on the engine
  // accepting browsers, not on any leftover state from the refusal.
  cef_fake::state().refuse_creation = false;
  for (const std::string& params : kinds)
    EXPECT_EQ(frame->handler_web_single_page(params), R"({"code":0,"data":"","msg":""})") << params;
  cef_fake::run_pending();
  EXPECT_NE(frame->find_page_window("dialog"), nullptr);
  EXPECT_NE(frame->find_page_window("offscreen"), nullptr);
  // Two browsers in total: the refused attempts added none.
  EXPECT_EQ(cef_fake::state().browsers.size(), 2u);
}

TEST_F(page_windows_test, an_off_screen_page_opens_once_placed_and_without_a_taskbar_button) {
  // This layout puts the second monitor to the left at negative x, yet the right_bottom page still
  // lands on the primary's work area at 1620..1920.
  layout = test_support::monitor_layouts()[1];  // the primary right of the second monitor
  set_work_area({0, 0, 1920, 1040});
  EXPECT_EQ(frame->handler_web_single_page(
                R"({"wnd_id":"pop","osr":true,"location":"right_bottom","width":300,"height":200,"is_taskbar_ico":true,"url":")" +
                page_origin + R"(/pop.html"})"),
            R"({"code":0,"data":"","msg":""})");
  cef_fake::run_pending();
  HWND pop = frame->find_page_window("pop");
  ASSERT_NE(pop, nullptr);
  RECT rect{};
  GetWindowRect(pop, &rect);
  EXPECT_EQ(edges(rect), edges({1620, 840, 1920, 1040}));
  // The request asks for a taskbar icon (is_taskbar_ico), but the off-screen page still has its
  // taskbar tab removed.
  EXPECT_TRUE(win::taskbar_tab_deleted(pop));
  ASSERT_EQ(cef_fake::state().browsers.size(), 1u);
  // The page's browser is also filed under its id in the web registry, so lookups by id reach the
  // same object the engine made.
  EXPECT_EQ(web->get_browser("pop").get(), cef_fake::state().browsers[0].get());

  ShowWindow(pop, SW_HIDE);
  // A second request for an existing id reuses the window: no new browser is created, and a hidden
  // window is shown again.
  frame->handler_web_single_page(R"({"wnd_id":"pop","osr":true,"url":"about:blank"})");
  EXPECT_TRUE(IsWindowVisible(pop)) << "asked again, it is shown";
  EXPECT_EQ(cef_fake::state().browsers.size(), 1u);
  // An off-screen page alone leaves m_bPageCreated false.
  EXPECT_FALSE(frame->m_bPageCreated) << "only the page main sets it";
}

// An off-screen page shows the title its page asks for; without one, the window class's.
TEST_F(page_windows_test, an_off_screen_page_is_titled_as_its_page_asks) {
  frame->handler_web_single_page(R"({"wnd_id":"ad","title":"网吧 广告","osr":true,"width":300,"height":200,"url":"about:blank"})");
  frame->handler_web_single_page(R"({"wnd_id":"plain","osr":true,"width":300,"height":200,"url":"about:blank"})");
  const struct {
    const char* id;
    const wchar_t* title;
  } cases[] = {{"ad", L"网吧 广告"}, {"plain", L"OSRWindow"}};
  for (const auto& c : cases) {
    wchar_t title[64] = {};
    // value_or(nullptr) makes a missing page read an empty title, which fails the comparison
    // instead of crashing.
    GetWindowTextW(frame->m_osrPages.find(c.id).value_or(nullptr), title, 64);
    // Without a title in the request, the window keeps the text "OSRWindow".
    EXPECT_EQ(std::wstring(title), c.title) << c.id;
  }
}

// Each windowed case runs under every monitor layout with a fresh id, so no request reuses an open
// page.
TEST_F(page_windows_test, a_windowed_page_opens_once_at_its_placement_with_its_title) {
  const struct {
    RECT work;
    std::string description;
    RECT expected;
  } cases[] = {
      {{0, 0, 1920, 1040}, R"("location":"right_bottom","width":300,"height":200)", {1620, 840, 1920, 1040}},
      {{60, 0, 1920, 1080}, R"("location":"right_top","width":300,"height":200)", {1560, 0, 1860, 200}},
      {{60, 0, 1920, 1080}, R"("location":"right_bottom","width":300,"height":200)", {1620, 880, 1920, 1080}},
      {{0, 0, 1920, 1040}, R"("location":"center_bottom","width":300,"height":100)", {810, 880, 1110, 980}},
      {{0, 0, 1920, 1040}, R"("location":"right_float_window","float_button_width":48)", {1872, 0, 1920, 1040}},
      {{0, 0, 1920, 1040}, R"("location":"left_top","width":300,"height":200,"is_fullscreen":true)",
       {0, 0, 1920, 1080}},
  };
  // The same places on the primary monitor wherever the second monitor lies.
  int id = 0;
  for (const auto& each : test_support::monitor_layouts()) {
    layout = each;
    for (const auto& c : cases) {
      set_work_area(c.work);
      // The ids run page1, page2 and so on; page1 is the first right_bottom dialog, which is asked
      // for again at the end.
      const std::string wnd_id = "page" + std::to_string(++id);
      // The title includes an apostrophe and non-ASCII text, so its JSON-to-wide-string conversion
      // is exercised.
      EXPECT_EQ(frame->handler_web_single_page(R"({"wnd_id":")" + wnd_id + R"(","title":"收银 it's",)" + c.description + "}"),
                R"({"code":0,"data":"","msg":""})");
      cef_fake::run_pending();
      HWND page = frame->find_page_window(wnd_id);
      ASSERT_NE(page, nullptr) << c.description << ", " << each.name;
      RECT rect{};
      GetWindowRect(page, &rect);
      EXPECT_EQ(edges(rect), edges(c.expected)) << c.description << ", " << each.name;
      EXPECT_TRUE(IsWindowVisible(page)) << c.description << ", " << each.name;
    }
  }
  // A page larger than every monitor covers them all: the monitors' rectangle together.
  const RECT all_monitors[] = {{0, 0, 3200, 1080}, {-1280, 0, 1920, 1080}, {0, -1024, 1920, 1080}};
  for (std::size_t i = 0; i < test_support::monitor_layouts().size(); ++i) {
    layout = test_support::monitor_layouts()[i];
    set_work_area({0, 0, 1920, 1040});
    const std::string wnd_id = "page" + std::to_string(++id);
    // Width and height of INT_MAX exceed every monitor, so the window is clipped to the union of
    // all monitors rather than to the primary.
    frame->handler_web_single_page(R"({"wnd_id":")" + wnd_id +
                                   R"(","location":"left_top","width":2147483647,"height":2147483647})");
    cef_fake::run_pending();
    RECT rect{};
    GetWindowRect(frame->find_page_window(wnd_id), &rect);
    EXPECT_EQ(edges(rect), edges(all_monitors[i])) << layout->name;
  }
  EXPECT_TRUE(frame->m_osrPages.data.empty());
  // The windowed dialogs set m_bPageCreated once their browsers exist, unlike the off-screen page
  // in the earlier test.
  EXPECT_TRUE(frame->m_bPageCreated) << "set once a dialog's browser exists";

  // Asked again: brought to the front, title and address as they were.
  HWND first = frame->find_page_window("page1");
  // It is minimized first so the checks below show that a repeat request restores it as well as
  // raising it.
  ShowWindow(first, SW_MINIMIZE);
  const std::size_t browsers = cef_fake::state().browsers.size();
  // This request carries a new title and URL, but neither is applied to the open page.
  frame->handler_web_single_page(R"({"wnd_id":"page1","title":"other","url":"http://127.0.0.1:9980/other.html"})");
  cef_fake::run_pending();
  EXPECT_EQ(frame->find_page_window("page1"), first);
  EXPECT_FALSE(IsIconic(first));
  EXPECT_EQ(GetForegroundWindow(), first);
  wchar_t title[64]{};
  GetWindowTextW(first, title, 64);
  EXPECT_EQ(std::wstring(title), L"收银 it's");
  EXPECT_EQ(cef_fake::state().browsers.size(), browsers);
  // The browser still shows about:blank, the address a dialog opened without a url is given.
  EXPECT_EQ(static_cast<cef_fake::fake_browser*>(web->get_browser("page1").get())->url, "about:blank");
}

// Only the page with id side_message is repositioned by a repeat request; other ids keep their
// first placement.
TEST_F(page_windows_test, side_message_asked_again_moves_to_its_new_place) {
  set_work_area({0, 0, 1920, 1040});
  frame->handler_web_single_page(R"({"wnd_id":"side_message","location":"right_bottom","width":300,"height":200})");
  HWND side = frame->find_page_window("side_message");
  ASSERT_NE(side, nullptr);
  // The frame keeps the side_message window in m_hSideMessage as well as in the page maps.
  EXPECT_EQ(frame->m_hSideMessage, side);
  frame->handler_web_single_page(R"({"wnd_id":"side_message","location":"left_top","width":200,"height":100})");
  EXPECT_EQ(frame->find_page_window("side_message"), side);
  RECT rect{};
  GetWindowRect(side, &rect);
  EXPECT_EQ(edges(rect), edges({0, 0, 200, 100}));
  // Width 0 would be refused for a new page, but for an open one the request only shows it again
  // and answers success.
  EXPECT_EQ(frame->handler_web_single_page(R"({"wnd_id":"side_message","width":0})"), R"({"code":0,"data":"","msg":""})")
      << "an open page is shown again";
  GetWindowRect(side, &rect);
  EXPECT_EQ(edges(rect), edges({0, 0, 200, 100})) << "never moved to a size that is not positive";

  frame->handler_web_single_page(R"({"wnd_id":"other","location":"left_top","width":300,"height":200})");
  frame->handler_web_single_page(R"({"wnd_id":"other","location":"right_bottom","width":300,"height":200})");
  GetWindowRect(frame->find_page_window("other"), &rect);
  EXPECT_EQ(edges(rect), edges({0, 0, 300, 200})) << "only side_message moves";
}

// The page dialogs stay above the console page "mainIndex": it owns them, whichever opened
// first; closed, it lets them go instead of taking their windows down with it.
TEST_F(page_windows_test, main_index_owns_the_other_page_dialogs_and_lets_them_go_when_closed) {
  // Every page here is a 300x200 dialog, so ownership depends only on the id.
  const auto open = [&](const std::string& id) {
    EXPECT_EQ(frame->handler_web_single_page(R"({"wnd_id":")" + id + R"(","width":300,"height":200})"),
              R"({"code":0,"data":"","msg":""})");
    return frame->find_page_window(id);
  };
  HWND before = open("before");
  HWND main_index = open("mainIndex");
  HWND after = open("after");
  HWND side = open("side_message");
  HWND hidden_main = open("main");
  ASSERT_TRUE(before && main_index && after && side && hidden_main);
  // "before" opened ahead of mainIndex, yet it is owned by mainIndex too, so ownership is set
  // whichever of the two opens first.
  for (HWND owned : {before, after, side}) EXPECT_EQ(GetWindow(owned, GW_OWNER), main_index);
  EXPECT_EQ(GetWindow(main_index, GW_OWNER), nullptr);
  // The page with id main is left unowned, unlike the other dialogs.
  EXPECT_EQ(GetWindow(hidden_main, GW_OWNER), nullptr) << "the hidden main page stays on its own";

  // The false argument makes this call close the page rather than show it.
  EXPECT_EQ(frame->handler_show_web_single_page(R"({"wnd_id":"mainIndex"})", false), R"({"code":0,"data":"","msg":""})");
  EXPECT_FALSE(IsWindow(main_index));
  for (HWND owned : {before, after, side}) {
    EXPECT_TRUE(IsWindow(owned)) << "closing mainIndex took another page's window down";
    // Closing mainIndex clears the owner of each page it owned, which keeps Windows from
    // destroying those pages along with their owner.
    EXPECT_EQ(GetWindow(owned, GW_OWNER), nullptr);
  }
  HWND reopened = open("mainIndex");
  // Reopening mainIndex takes ownership of the pages that are already open.
  EXPECT_EQ(GetWindow(after, GW_OWNER), reopened) << "the reopened mainIndex owns the pages again";
}

TEST_F(page_windows_test, absurd_sizes_never_crash) {
  // Each request carries sizes at the int limits: an oversize one, a negative one, and an oversize
  // float button width.
  for (const char* params : {R"({"wnd_id":"a","osr":true,"location":"left_top","width":2147483647,"height":2147483647})",
                             R"({"wnd_id":"b","osr":true,"width":-2147483648,"height":-5})",
                             R"({"wnd_id":"c","osr":true,"location":"right_float_window","float_button_width":2147483647})"}) {
    frame->handler_web_single_page(params);
    cef_fake::run_pending();
  }
  // A negative width or height is refused before any window exists.
  EXPECT_EQ(frame->find_page_window("b"), nullptr) << "a negative size opens nothing";
  // An oversize float button width is clipped rather than refused.
  EXPECT_NE(frame->find_page_window("c"), nullptr);
  RECT rect{};
  GetWindowRect(frame->find_page_window("a"), &rect);
  // The oversize "a" is clipped to the primary monitor's full bounds, not to the work area.
  EXPECT_EQ(edges(rect), edges({0, 0, 1920, 1080})) << "never larger than the screen";
}

// Sizes and places whose sums pass what 32 bits hold: each is refused or clipped as its true
// numbers say, never as the numbers they would wrap round to.
TEST_F(page_windows_test, pop_wnd_refuses_or_clips_sizes_past_32_bits_with_a_line) {
  // The work area is offset on both axes, so clipping that falls back to the monitor's origin is
  // visible against the 60 and 40 offsets.
  set_work_area({60, 40, 1920, 1040});
  const struct {
    const char* params;
    // A value means the request is accepted and the window's rectangle must equal it.
    std::optional<RECT> given;  // nothing: refused, code -1
  } cases[] = {
      {R"({"wnd_id":"narrow","width":-2147483648,"height":300})", std::nullopt},
      {R"({"wnd_id":"narrow_osr","osr":true,"width":-2147483648,"height":300})", std::nullopt},
      {R"({"wnd_id":"low","location":"right_bottom","width":300,"height":-2147483648})", std::nullopt},
      {R"({"wnd_id":"bottom","location":"center_bottom","width":-2147483648,"height":100})", std::nullopt},
      {R"({"wnd_id":"side","location":"right_side","width":-2147483648})", std::nullopt},
      {R"({"wnd_id":"float","location":"right_float_window","float_button_width":-2147483648})", std::nullopt},
      {R"({"wnd_id":"wide","location":"left_top","width":2147483647,"height":200})", RECT{0, 40, 1920, 240}},
      {R"({"wnd_id":"wide_osr","osr":true,"location":"left_top","width":300,"height":2147483647})",
       RECT{60, 0, 360, 1080}},
  };
  for (const auto& c : cases) {
    const Json::Value reply = *zorvik::parse_json(frame->handler_web_single_page(c.params));
    cef_fake::run_pending();
    pump();
    // The id is read back from the request itself, so each warning and window lookup matches its
    // case.
    const std::string id = (*zorvik::parse_json(c.params))["wnd_id"].asString();
    // Every case, whether refused or clipped, writes the "asked for" warning.
    EXPECT_TRUE(logged("[warning] page " + id + " asked for ")) << c.params;
    HWND window = frame->find_page_window(id);
    if (!c.given) {
      EXPECT_EQ(reply["code"], -1) << c.params;
      EXPECT_EQ(window, nullptr) << c.params;
      continue;
    }
    EXPECT_EQ(reply["code"], 0) << c.params;
    ASSERT_NE(window, nullptr) << c.params;
    RECT rect{};
    GetWindowRect(window, &rect);
    // "wide" asked for left_top at x 60 with width INT_MAX; it ends at {0,40,1920,240}, moved left
    // to the monitor's edge so that as much as possible fits.
    EXPECT_EQ(edges(rect), edges(*c.given)) << c.params;
  }
}

TEST_F(page_windows_test, every_page_call_that_sizes_a_window_keeps_it_on_the_screens_with_a_line) {
  set_work_area({0, 0, 1920, 1040});
  const std::string page = R"("url":")" + page_origin + R"(/page.html")";
  // on_ui_init is given the window of the named page plus the page name, just as a call from that
  // page would arrive.
  auto ui_int = [&](const std::string& page_name, const std::string& request) {
    return app->m_pWeb->handler()->on_ui_init(frame->find_page_window(page_name), page_name, request);
  };
  const struct {
    const char* what;
    std::function<void()> ask;
    const char* id;  // the page whose window it sizes
    RECT given;
  } cases[] = {
      {"pop_wnd of a dialog at the centre",
       [&] { frame->handler_web_single_page(R"({"wnd_id":"dialog","width":100000,"height":100000,)" + page + "}"); },
       "dialog", {0, 0, 1920, 1080}},
      {"pop_wnd of an off-screen page at the centre",
       [&] { frame->handler_web_single_page(R"({"wnd_id":"osr","osr":true,"width":100000,"height":100000,)" + page + "}"); },
       "osr", {0, 0, 1920, 1080}},
      {"pop_wnd of a wide page at the right bottom",
       [&] {
         frame->handler_web_single_page(
             R"({"wnd_id":"wide","osr":true,"location":"right_bottom","width":100000,"height":200,)" + page + "}");
       },
       "wide", {0, 840, 1920, 1040}},
      {"UIInt browser_create",
       [&] {
         // These x and y are the centre position for 100000x100000: (1920-100000)/2=-49040 and
         // (1040-100000)/2=-49480. The result is still clipped to {0,0,1920,1080}.
         ui_int("osr", R"({"op":"browser_create","param":{"x":-49040,"y":-49480,"w":100000,"h":100000,"name":"made",)" +
                           page + "}}");
       },
       "made", {0, 0, 1920, 1080}},
      {"UIInt set_rect",
       [&] { ui_int("wide", R"({"op":"set_rect","param":{"x":100000,"y":-100000,"w":400,"h":300}})"); }, "wide",
       {1520, 0, 1920, 300}},
  };
  // The cases run in order and depend on each other: set_rect moves the "wide" page created by an
  // earlier case, and browser_create is sent through the "osr" page.
  for (const auto& c : cases) {
    c.ask();
    cef_fake::run_pending();
    pump();
    HWND window = frame->find_page_window(c.id);
    // A browser made by browser_create is not found by its name as a page window, so its window is
    // taken as the parent of the last browser the engine created.
    if (!window) window = cef_fake::state().browsers.back()->window_info.parent_window;
    RECT rect{};
    GetWindowRect(window, &rect);
    EXPECT_EQ(edges(rect), edges(c.given)) << c.what;
    EXPECT_TRUE(logged(std::string("[warning] page ") + c.id + " asked for ")) << c.what;
  }
}

TEST_F(page_windows_test, an_off_screen_page_that_closes_itself_takes_its_window_and_its_id_opens_a_new_page) {
  const auto pop = pop_osr("pop");
  HWND window = frame->find_page_window("pop");
  ASSERT_NE(window, nullptr);
  // window.close(): the engine closes the browser without the program asking.
  app->m_pWeb->handler()->DoClose(pop);
  app->m_pWeb->handler()->OnBeforeClose(pop);
  // The window is torn down through posted messages, which take effect only once the queue is
  // pumped.
  pump();
  EXPECT_FALSE(IsWindow(window)) << "the window with the page's last frame stayed";
  // The page reports closed and neither hidden nor minimized, so its id no longer refers to a live
  // page.
  EXPECT_EQ(frame->handler_is_single_page_show(R"({"wnd_id":"pop"})"),
            R"({"code":0,"data":{"closed":true,"hided":false,"minsized":false,"wnd_id":"pop"},"msg":""})");

  const auto again = pop_osr("pop");
  // Since the close removed the entry, the same id creates a second browser instead of reusing the
  // first.
  EXPECT_NE(again.get(), pop.get()) << "asked again, the id opens a new page";
  HWND reopened = frame->find_page_window("pop");
  EXPECT_TRUE(IsWindow(reopened));
  EXPECT_TRUE(IsWindowVisible(reopened));
}

TEST_F(page_windows_test, the_main_page_opens_hidden_full_screen_and_publishes_the_main_window) {
  // With the second monitor above, the primary spans y 0..1080, and the hidden main page covers
  // exactly that rectangle.
  layout = test_support::monitor_layouts()[2];  // the primary below the second monitor
  set_work_area({0, 0, 1920, 1040});
  // With m_strPageUrl not yet set, open_page logs the measurements but opens no window.
  frame->open_page("main");
  EXPECT_EQ(frame->find_page_window("main"), nullptr) << "no URL: nothing opens";
  EXPECT_TRUE(logged("[debug] 当前分辨率大小=1920*1080"));
  EXPECT_TRUE(logged("[debug] 换算主界面大小=800*600"));

  // The config is written before the page opens, and enable_f5=on is read into the window's
  // registry entry, so F5 becomes enabled.
  dir.write_file("config/config.ini", "[log]\r\nlevel=1\r\n[web]\r\nenable_f5=on\r\n");
  frame->m_strPageUrl = page_origin + "/index.html";
  frame->open_page("main");
  cef_fake::run_pending();
  HWND main = frame->find_page_window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_FALSE(IsWindowVisible(main));
  RECT rect{};
  GetWindowRect(main, &rect);
  EXPECT_EQ(edges(rect), edges({0, 0, 1920, 1080}));
  EXPECT_TRUE(frame->m_bPageCreated);
  EXPECT_TRUE(zorvik::cef::osr_window_registry_t::instance().find(main)->f5_enabled);

  // The main window's handle is published in a named file mapping "app_cashier" that other
  // processes can open read-only.
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, L"app_cashier");
  ASSERT_NE(mapping, nullptr);
  const auto* published = static_cast<const std::uint32_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  // Only the low 32 bits of the handle are stored, as a uint32 at the start of the view.
  EXPECT_EQ(*published, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(window)));
  UnmapViewOfFile(published);
  CloseHandle(mapping);
}

// Showing a full-screen window only to hide it again costs start-up its time.
TEST_F(page_windows_test, the_main_page_window_is_never_shown_while_it_opens_but_other_pages_are) {
  // The recorder notes every window shown from this point on, so even a brief show followed by a
  // hide would be caught.
  test_support::shown_windows shown;
  frame->m_strPageUrl = page_origin + "/index.html";
  frame->open_page("main");
  cef_fake::run_pending();
  HWND main = frame->find_page_window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_FALSE(shown.ever_shown(main));
  EXPECT_FALSE(IsWindowVisible(main));

  // An off-screen page opened afterwards is recorded as shown, which proves the recorder works
  // when it reports nothing for main.
  pop_osr("side");
  EXPECT_TRUE(shown.ever_shown(frame->find_page_window("side")));
}

TEST_F(page_windows_test, opening_the_main_page_sets_the_drag_strip_of_a_windowed_page_of_its_id) {
  frame->handler_web_single_page(R"({"wnd_id":"main","width":1300,"height":700})");
  const std::shared_ptr<CefWebDlg> dialog = frame->m_dlgPages.find("main").value_or(nullptr);
  ASSERT_TRUE(dialog);
  // The flag is cleared so that the check below proves open_page set it again.
  dialog->m_bDragEnabled = 0;
  frame->m_strPageUrl = page_origin + "/index.html";
  // Opening the main page reconfigures the dialog already filed under id main instead of creating
  // a second window.
  frame->open_page("main");
  // The drag strip is 80 pixels tall and 1222 wide for this 1300-wide dialog.
  EXPECT_EQ(edges(dialog->m_rcDrag), edges({0, 0, 1222, 80}));
  EXPECT_EQ(dialog->m_bDragEnabled, 1);
}

TEST_F(page_windows_test, only_urls_starting_with_a_game_prefix_are_handed_to_the_desktop) {
  path_guard_t path_guard;
  // A recording program put first on PATH stands in for the desktop opener, writing its arguments
  // to a .args file and exiting with the status it is given.
  prepend_to_path(dir.file("bin"));
  // The previous setting is kept so it can be restored after the cases.
  const auto default_look = win::set_opener_look(std::chrono::seconds(30));
  auto opener = open_browser("mainIndex");
  const struct {
    const char* url;
    bool handled;
    int opener_status;
  } cases[] = {
      {"trn://gid=1", true, 0},
      {"TRN://gid=2&name=游戏", true, 0},
      {"h5game://gid=3", true, 1},
      {"HTTP://x/?trn://gid=1", false, 0},
      {"file:///tmp/x.exe?h5game://gid=1", false, 0},
      {"trn://GID=1", false, 0},
      {"trn:", false, 0},
  };
  for (const auto& c : cases) {
    // The old argument file is deleted so that an unhandled URL leaves no recorded arguments.
    std::filesystem::remove(dir.file("bin/xdg-open.args"));
    write_recording_program(dir.file("bin/xdg-open"), c.opener_status);
    const int reloads = opener->reloads;
    EXPECT_EQ(frame->open_game_link("mainIndex", c.url), c.handled) << c.url;
    EXPECT_EQ(recorded_arguments(dir.file("bin/xdg-open")), c.handled ? std::string(c.url) + "\n" : "") << c.url;
    // Each handled link reloads the opener page exactly once, even when the opener exits with
    // status 1, as in the h5game case.
    EXPECT_EQ(opener->reloads, reloads + (c.handled ? 1 : 0)) << c.url;
  }
  // This runs only if every ASSERT above passed; an early failure leaves the 30 s setting in
  // place.
  win::set_opener_look(default_look);
}

TEST_F(page_windows_test, to_browser_reaches_only_open_pages) {
  auto pop = pop_osr("pop");
  // The content's backslash and apostrophe reach the page unchanged through js_call_code, which
  // does the escaping.
  EXPECT_EQ(frame->to_browser(R"({"wnd_id":"pop","content":"it's\\ok"})"), R"({"code":0,"data":"","msg":""})");
  EXPECT_EQ(scripts(pop), std::vector<std::string>{zorvik::cef::js_call_code("to_browser", "it's\\ok")});

  // A browser opened outside the page calls has no page entry, so requests naming it send nothing.
  open_browser("unfiled");
  for (const char* params : {R"({"wnd_id":"unfiled","content":"x"})", "not json", R"({"content":"x"})"}) {
    // An unknown id, unparsable text, and a missing wnd_id all answer success but run no script.
    EXPECT_EQ(frame->to_browser(params), R"({"code":0,"data":"","msg":""})") << params;
  }
  EXPECT_TRUE(scripts(cef_fake::state().browsers.back()).empty()) << "a browser not opened as a page window";

  // Content that is not a string makes the conversion fail, which answers -1 with the method's
  // label, and nothing further reaches the page.
  const Json::Value reply = *zorvik::parse_json(frame->to_browser(R"({"wnd_id":"pop","content":5})"));
  EXPECT_EQ(reply["code"], -1);
  EXPECT_TRUE(reply["msg"].asString().starts_with("CMainFrame::to_browser"));
  EXPECT_EQ(scripts(pop).size(), 1u);
}

TEST_F(page_windows_test, to_browsers_passes_the_text_unchanged_to_every_page) {
  auto first = pop_osr("a");
  auto second = pop_osr("b");
  const std::string text = R"({"type":"x","v":"it's"})";
  // The text is sent once to every open page, wrapped by app_callback rather than by to_browser's
  // call.
  EXPECT_EQ(frame->to_browsers(text), R"({"code":0,"data":"","msg":""})");
  EXPECT_EQ(scripts(first), std::vector<std::string>{app_callback(text)});
  EXPECT_EQ(scripts(second), std::vector<std::string>{app_callback(text)});
}

TEST_F(page_windows_test, resolution_ratio_is_the_work_area_size) {
  // The answer is the work area's size, not the screen's; the parameter is ignored.
  EXPECT_EQ(frame->get_sys_resolution_ratio(""), R"({"code":0,"data":{"h":1040,"w":1920},"msg":""})");
  set_work_area({60, 0, 1920, 1080});
  // A 60-pixel strip on the left gives a width of 1920-60=1860, and the full 1080 height.
  EXPECT_EQ(frame->get_sys_resolution_ratio("anything"), R"({"code":0,"data":{"h":1080,"w":1860},"msg":""})");
}

}  // namespace
}  // namespace cashier_testing
