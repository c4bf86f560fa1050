// The window operations pages ask for through window.UIInt, and their reply texts.
#include "cpp_lib/framework/cef/tests/osr_fixture.h"
#include "cpp_lib/framework/cef/ui_int.h"
#include "tests/support/captured_log.h"
#include "tests/support/small_stack.h"

namespace zorvik::cef::testing {
namespace {

// The fixture makes a popup "dialog" at 50,60, sized 640 x 480, that hosts an off-screen page
// named "page". Each test drives ui_int through call, then reads window rectangles, the fake
// browser's host counters and the captured log.
class ui_int_ops : public osr_test {
 protected:
  void SetUp() override {
    osr_test::SetUp();
    // The left edge of 50 is what every_failure_has_its_reply checks to show that no request moved
    // the dialog.
    dialog = plain_window(L"browser_dialog", L"dialog", RECT{50, 60, 690, 540}, WS_POPUP);
    page = open("page", dialog);
  }

  // Sends a request as if it came from page `name` in `window`. Lines are written to the fixture's
  // log so tests can count them across calls.
  std::string call(HWND window, const std::string& request, const std::string& name = "page") {
    return ui_int(*web, window, name, request, log.callback());
  }

  // Reads the outer window rectangle in screen coordinates, which is where set_rect and
  // browser_create place windows.
  RECT rect_of(HWND window) {
    RECT rect;
    GetWindowRect(window, &rect);
    return rect;
  }

  HWND dialog = nullptr;
  CefRefPtr<cef_fake::fake_browser> page;
  test_support::captured_log_t log;
};

// The reply every success gives: ret true and the bare prefix as msg.
const std::string done = R"({"ret":true,"msg":"[ui_int]"})";

// Appends the message directly after the "[ui_int]" prefix; for example, failed("failed") gives
// {"ret":false,"msg":"[ui_int]failed"}.
std::string failed(const std::string& msg) { return R"({"ret":false,"msg":"[ui_int])" + msg + R"("})"; }

TEST(ui_int_result, reply_is_compact_with_the_message_after_the_prefix) {
  EXPECT_EQ(ui_int_result_t(true, "").to_json(), done);
  EXPECT_EQ(ui_int_result_t(false, "win_h is null").to_json(), R"({"ret":false,"msg":"[ui_int]win_h is null"})");
}

// Each case names the window the request comes from: a null handle, the fixture's dialog, or a
// window already destroyed.
struct reply_case {
  const char* request;
  enum { none, dialog, dead } window;
  std::string reply;
};

// A null window fails with "win_h is null" whatever the op. Unknown or wrongly cased ops, a
// missing op, a boolean op and non-object JSON all give the plain "failed". A number or array op,
// and parameters of the wrong type, give the JSON library's conversion message. On the plain
// dialog, set_drage_zone gives "win_h not found", while on a window made by create it succeeds.
TEST_F(ui_int_ops, every_failure_has_its_reply) {
  const reply_case cases[] = {
      {R"({"op":"show"})", reply_case::none, failed("win_h is null")},
      {R"({"op":"hide"})", reply_case::none, failed("win_h is null")},
      {R"({"op":"set_rect","param":{"x":1,"y":1,"w":1,"h":1}})", reply_case::none, failed("win_h is null")},
      {R"({"op":"set_drage_zone","param":{"x":1,"y":1,"w":1,"h":1}})", reply_case::none, failed("win_h is null")},
      {R"({"op":"browser_create","param":{"url":"about:blank","name":"n"}})", reply_case::none,
       failed("win_h is null")},
      {R"({"op":"browser_close"})", reply_case::none, failed("win_h is null")},
      {R"({"op":"set_rect","param":{"x":1,"y":1,"w":1,"h":1}})", reply_case::dead, failed("move wind failed")},
      {R"({"op":"set_drage_zone","param":{"x":0,"y":0,"w":800,"h":40}})", reply_case::dialog,
       failed("win_h not found")},
      {R"({"op":"maximize"})", reply_case::dialog, failed("failed")},
      {R"({"op":"Show"})", reply_case::dialog, failed("failed")},
      {R"({"op":""})", reply_case::dialog, failed("failed")},
      {R"({"param":{}})", reply_case::dialog, failed("failed")},
      {R"({"op":true})", reply_case::dialog, failed("failed")},
      {"not json", reply_case::dialog, failed("failed")},
      {R"(["show"])", reply_case::dialog, failed("failed")},
      {R"("show")", reply_case::dialog, failed("failed")},
      {"", reply_case::dialog, failed("failed")},
      {R"({"op":5})", reply_case::dialog, failed("Type is not convertible to string")},
      {R"({"op":["show"]})", reply_case::dialog, failed("Type is not convertible to string")},
      {R"({"op":"set_rect","param":{"x":"10","y":20,"w":300,"h":200}})", reply_case::dialog,
       failed("Type is not convertible to int")},
      {R"({"op":"set_rect","param":{"x":10,"y":20,"w":300,"h":[200]}})", reply_case::dialog,
       failed("Type is not convertible to int")},
      {R"({"op":"set_rect","param":{"x":10,"y":20,"w":-1,"h":200}})", reply_case::dialog,
       failed("LargestInt out of UInt range")},
      {R"({"op":"set_rect","param":{"x":1e10,"y":20,"w":300,"h":200}})", reply_case::dialog,
       failed("double out of Int range")},
      {R"({"op":"browser_create","param":{"x":0,"y":0,"w":4,"h":3,"url":5,"name":"n"}})", reply_case::dialog,
       failed("Type is not convertible to string")},
  };
  // A window created and then destroyed leaves a handle that names no window, so moving it with
  // set_rect fails with "move wind failed".
  HWND dead = plain_window(L"browser_dialog", L"", RECT{0, 0, 1, 1});
  DestroyWindow(dead);
  for (const reply_case& c : cases) {
    HWND window = c.window == reply_case::none ? nullptr : c.window == reply_case::dialog ? dialog : dead;
    EXPECT_EQ(call(window, c.request), c.reply) << c.request;
  }
  // After all cases the dialog's left edge is still 50, with no resize and no close request: no
  // failing request left a side effect.
  EXPECT_EQ(rect_of(dialog).left, 50);  // nothing moved
  EXPECT_EQ(page->host->resized, 0);
  EXPECT_EQ(page->host->close_requests.size(), 0u);
}

// A page's request is read within the JSON depth limit, on whatever stack the call runs.
TEST_F(ui_int_ops, a_request_nested_deeper_than_the_limit_fails_on_a_small_stack) {
  // 999 wrappers of {"param": around {"op":"show"}, then 999 closing braces: an object nested 1000
  // deep.
  std::string objects;
  for (int level = 0; level < 999; ++level) objects += R"({"param":)";
  objects += R"({"op":"show"})" + std::string(999, '}');
  // The three requests are 999 nested arrays, the nested objects, and 100000 unclosed brackets.
  // Each must end in the plain "failed" reply even on a small stack, so reading stops at the depth
  // limit instead of recursing through the whole input.
  for (const std::string& request : {std::string(999, '[') + std::string(999, ']'), objects, std::string(100'000, '[')}) {
    EXPECT_EQ(test_support::run_on_small_stack([&] { return call(dialog, request); }), failed("failed"))
        << request.substr(0, 20) << "... (" << request.size() << " bytes)";
  }
}

// A window made by create is one set_drage_zone accepts, so this request reaches the reading of w.
// There, -1 is rejected by the unsigned read with the library's message.
TEST_F(ui_int_ops, a_negative_unsigned_parameter_of_the_drag_zone_fails) {
  HWND window = create("pop");
  const std::string reply = call(window, R"({"op":"set_drage_zone","param":{"x":0,"y":0,"w":-1,"h":40}})", "pop");
  EXPECT_EQ(reply, failed("LargestInt out of UInt range"));
}

// Both ops act on the window handle passed in. A null "param" is accepted for hide.
TEST_F(ui_int_ops, show_and_hide_act_on_the_calling_window) {
  EXPECT_EQ(call(dialog, R"({"op":"show"})"), done);
  EXPECT_TRUE(IsWindowVisible(dialog));
  EXPECT_EQ(call(dialog, R"({"op":"hide","param":null})"), done);
  EXPECT_FALSE(IsWindowVisible(dialog));
}

// The right edge is x + w and the bottom is y + h: 10 + 300 = 310 and 20 + 200 = 220. resized
// counts one notice to the browser.
TEST_F(ui_int_ops, set_rect_moves_and_sizes_the_window_and_tells_the_browser) {
  EXPECT_EQ(call(dialog, R"({"op":"set_rect","param":{"x":10,"y":20,"w":300,"h":200}})"), done);
  const RECT rect = rect_of(dialog);
  EXPECT_EQ((std::vector<LONG>{rect.left, rect.top, rect.right, rect.bottom}), (std::vector<LONG>{10, 20, 310, 220}));
  EXPECT_EQ(page->host->resized, 1);

  // Reals are truncated, booleans count 0 or 1.
  EXPECT_EQ(call(dialog, R"({"op":"set_rect","param":{"x":5.9,"y":true,"w":30.5,"h":20}})"), done);
  // 5.9 becomes 5, true becomes 1, and the right edge is 5 + 30 = 35, with 30.5 truncated to 30.
  EXPECT_EQ(rect_of(dialog).left, 5);
  EXPECT_EQ(rect_of(dialog).top, 1);
  EXPECT_EQ(rect_of(dialog).right, 35);
}

// Each request with a zero or negative size fails, leaves the dialog where it was, creates no
// browser and writes exactly one line ending in ": refused". For browser_create, the line names
// the page being created rather than the caller.
TEST_F(ui_int_ops, a_size_that_is_not_positive_moves_and_opens_nothing_with_a_line) {
  const struct {
    const char* request;
    const char* page;  // the page whose window the operation would size
    const char* reply;
  } cases[] = {
      {R"({"op":"set_rect","param":{"x":10,"y":20,"w":300,"h":0}})", "page", "move wind failed"},
      {R"({"op":"set_rect","param":{"x":10,"y":20,"w":300,"h":-300}})", "page", "move wind failed"},
      {R"({"op":"set_rect","param":{"x":10,"y":20,"w":0,"h":200}})", "page", "move wind failed"},
      {R"({"op":"set_rect","param":{"x":0,"y":0,"w":300,"h":-2147483648}})", "page", "move wind failed"},
      // A parameter that is no object reads as zeros.
      {R"({"op":"set_rect","param":[1,2]})", "page", "move wind failed"},
      {R"({"op":"browser_create","param":{"x":0,"y":0,"w":0,"h":0,"url":"about:blank","name":"flat"}})", "flat",
       "browser_create failed"},
      {R"({"op":"browser_create","param":{"x":0,"y":0,"w":400,"h":0,"url":"about:blank","name":"low"}})", "low",
       "browser_create failed"},
  };
  const RECT before = rect_of(dialog);
  const std::size_t browsers = cef_fake::state().browsers.size();
  for (const auto& c : cases) {
    // The count is taken before each call, so each case must add exactly one line of its own.
    const std::size_t lines = log.lines().size();
    EXPECT_EQ(call(dialog, c.request), failed(c.reply)) << c.request;
    const RECT rect = rect_of(dialog);
    EXPECT_EQ((std::vector<LONG>{rect.left, rect.top, rect.right, rect.bottom}),
              (std::vector<LONG>{before.left, before.top, before.right, before.bottom}))
        << c.request;
    const auto written = log.lines();
    ASSERT_EQ(written.size(), lines + 1) << c.request;
    EXPECT_TRUE(written.back().text.starts_with(std::string("page ") + c.page + " asked for ")) << written.back().text;
    EXPECT_NE(written.back().text.find(": refused"), std::string::npos) << written.back().text;
  }
  EXPECT_EQ(cef_fake::state().browsers.size(), browsers);
  EXPECT_EQ(page->host->resized, 0);
}

// Sizes are kept where they fit and the window is moved onto the screen. For example, x 5000, y
// -300 at 400 x 300 gives 1520..1920 and 0..300. x INT_MIN with w 4294967295 spans the whole
// width, while y 2000000000 with h 64 keeps its 64 rows at 1016..1080. Sums such as 2147483647 + 1
// are worked out past 32 bits and still land on the screen.
TEST_F(ui_int_ops, a_size_or_place_off_the_screen_is_clipped_to_it_with_a_line) {
  const struct {
    const char* request;
    const char* page;  // the page whose window the operation sizes
    RECT given;        // on the 1920 x 1080 screen
  } cases[] = {
      {R"({"op":"set_rect","param":{"x":0,"y":0,"w":100000,"h":100000}})", "page", {0, 0, 1920, 1080}},
      {R"({"op":"set_rect","param":{"x":5000,"y":-300,"w":400,"h":300}})", "page", {1520, 0, 1920, 300}},
      {R"({"op":"set_rect","param":{"x":-2147483648,"y":2000000000,"w":4294967295,"h":64}})", "page",
       {0, 1016, 1920, 1080}},
      {R"({"op":"set_rect","param":{"x":100,"y":0,"w":3000000000,"h":500}})", "page", {0, 0, 1920, 500}},
      {R"({"op":"browser_create","param":{"x":-49040,"y":-49460,"w":100000,"h":100000,"url":"about:blank",)"
       R"("name":"far"}})",
       "far", {0, 0, 1920, 1080}},
      {R"({"op":"browser_create","param":{"x":3000,"y":2000,"w":400,"h":300,"url":"about:blank","name":"off"}})",
       "off", {1520, 780, 1920, 1080}},
      {R"({"op":"browser_create","param":{"x":0,"y":0,"w":4294967295,"h":3000000000,"url":"about:blank",)"
       R"("name":"huge"}})",
       "huge", {0, 0, 1920, 1080}},
      // Sums past the last 32-bit coordinate.
      {R"({"op":"set_rect","param":{"x":0,"y":2147483647,"w":300,"h":1}})", "page", {0, 1079, 300, 1080}},
      {R"({"op":"set_rect","param":{"x":2147483000,"y":0,"w":1000,"h":300}})", "page", {920, 0, 1920, 300}},
      {R"({"op":"browser_create","param":{"x":2147483647,"y":0,"w":4294967295,"h":300,"url":"about:blank",)"
       R"("name":"wide"}})",
       "wide", {0, 0, 1920, 300}},
      {R"({"op":"browser_create","param":{"x":0,"y":2147483600,"w":400,"h":300,"url":"about:blank",)"
       R"("name":"low"}})",
       "low", {0, 780, 400, 1080}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(dialog, c.request), done) << c.request;
    // set_rect moves the calling dialog. For browser_create, the window checked is the parent
    // window of the most recently created fake browser.
    const HWND window = c.page == std::string("page") ? dialog : cef_fake::state().browsers.back()->window_info.parent_window;
    const RECT rect = rect_of(window);
    EXPECT_EQ((std::vector<LONG>{rect.left, rect.top, rect.right, rect.bottom}),
              (std::vector<LONG>{c.given.left, c.given.top, c.given.right, c.given.bottom}))
        << c.request;
    EXPECT_TRUE(log.contains(std::string("page ") + c.page + " asked for ")) << c.request;
  }
}

// A name of 10000 bytes is shortened in the line, followed by " ... (10000 bytes)" and then the
// usual rest. The whole line stays under 4096 + 200 characters, both for a clipped request, which
// keeps its 400*300 size, and for a refused one.
TEST_F(ui_int_ops, the_line_shows_at_most_4_kib_of_the_page_name) {
  const std::string name(10000, 'n');
  const struct {
    std::string size;
    std::string reply;
    std::string line_tail;
  } cases[] = {
      {R"("x":5000,"y":0,"w":400,"h":300)", done, " ... (10000 bytes) asked for 400*300 at 5000,0: given 400*300"},
      {R"("x":0,"y":0,"w":0,"h":300)", failed("browser_create failed"), " ... (10000 bytes) asked for 0*300 at 0,0: refused"},
  };
  for (const auto& c : cases) {
    const std::size_t lines = log.lines().size();
    EXPECT_EQ(call(dialog, R"({"op":"browser_create","param":{"url":"about:blank","name":")" + name + R"(",)" + c.size +
                               "}}"),
              c.reply);
    const auto written = log.lines();
    ASSERT_EQ(written.size(), lines + 1) << c.size;
    EXPECT_LT(written.back().text.size(), 4096u + 200u) << c.size;
    // On failure only the text from byte 4096 on is printed, which is where the tail should be.
    EXPECT_NE(written.back().text.find(c.line_tail), std::string::npos) << written.back().text.substr(4096);
  }
}

// The zone is kept as a rectangle in the window's own coordinates, without clipping: x -10 with w
// 800 gives a right edge of 790, y 5 with h 40 gives a bottom of 45, and the negative left edge is
// kept.
TEST_F(ui_int_ops, set_drage_zone_sets_the_zone_of_an_off_screen_window) {
  HWND window = create("pop");
  EXPECT_EQ(call(window, R"({"op":"set_drage_zone","param":{"x":-10,"y":5,"w":800,"h":40}})", "pop"), done);
  const RECT zone = osr_window_registry_t::instance().find(window)->drag_zone;
  EXPECT_EQ((std::vector<LONG>{zone.left, zone.top, zone.right, zone.bottom}), (std::vector<LONG>{-10, 5, 790, 45}));
}

// browser_create makes a windowless browser with its own layered tool window at 100,100, sized 400
// x 300. The browser is filed in the registry and under its name, and dragging is enabled with an
// empty zone.
TEST_F(ui_int_ops, browser_create_opens_a_shown_off_screen_window_filed_under_the_name) {
  EXPECT_EQ(call(dialog, R"({"op":"browser_create","param":{"x":100,"y":100,"w":400,"h":300,)"
                         R"("url":"about:blank","name":"pop"}})"),
            done);
  auto created = cef_fake::state().browsers.back();
  HWND window = created->window_info.parent_window;
  CefRefPtr<OsrWindow> osr = osr_window_registry_t::instance().find(window);
  ASSERT_TRUE(osr);
  EXPECT_EQ(created->url, "about:blank");
  EXPECT_TRUE(created->window_info.windowless_rendering_enabled);
  const RECT rect = rect_of(window);
  EXPECT_EQ((std::vector<LONG>{rect.left, rect.top, rect.right, rect.bottom}), (std::vector<LONG>{100, 100, 500, 400}));
  EXPECT_TRUE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_LAYERED);
  EXPECT_TRUE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  EXPECT_TRUE(osr->drag_enabled);
  EXPECT_EQ(osr->drag_zone.right, 0);
  EXPECT_EQ(osr->drag_zone.bottom, 0);

  // The window is hidden before the pending engine tasks run, yet it is visible afterwards, so the
  // showing happens in that queued work rather than during the call.
  ShowWindow(window, SW_HIDE);
  cef_fake::run_pending();
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_TRUE(handler().get_browser("pop")->IsSame(created));
}

// With the fake engine refusing creation, the reply is the browser_create failure even though the
// size and URL are valid.
TEST_F(ui_int_ops, browser_create_fails_when_the_browser_is_refused) {
  cef_fake::state().refuse_creation = true;
  EXPECT_EQ(call(dialog, R"({"op":"browser_create","param":{"x":0,"y":0,"w":4,"h":3,"url":"about:blank"}})"),
            failed("browser_create failed"));
}

// Closing drops the name from the handler, sends one close request carrying true, destroys the
// window and removes it from the registry.
TEST_F(ui_int_ops, browser_close_closes_the_named_browser_and_destroys_the_window) {
  HWND window = create("pop");
  auto pop = arrive();
  EXPECT_EQ(call(window, R"({"op":"browser_close"})", "pop"), done);
  EXPECT_FALSE(handler().get_browser("pop"));
  EXPECT_EQ(pop->host->close_requests.front(), true);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(osr_window_registry_t::instance().find(window));
}

}  // namespace
}  // namespace zorvik::cef::testing
