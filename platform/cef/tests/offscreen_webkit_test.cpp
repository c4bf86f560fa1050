// Windowless browsers on WebKitGTK under X: frames with the page's alpha, input that reaches
// the page as DOM events, size changes, cursors and drop-downs, and no frames while idle.
#include <algorithm>
#include <array>
#include <cstring>

#include "cpp_lib/framework/cef/app.h"
#include "platform/cef/tests/engine_contract.h"
#include "platform/cef/webkit/cef_webkit.h"
#include "tests/support/gui_thread_fixture.h"
#include "tests/support/local_http_server.h"

namespace engine_contract {
// Lets the engine_contract parameterized suite stay uninstantiated in this binary without a gtest
// failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(engine_contract);
}  // namespace engine_contract

namespace {


// A copy of one painted buffer: rows from top to bottom, four bytes a pixel, with alpha last.
struct frame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // premultiplied BGRA

  // The offset is row-major, so in a 400-wide frame the pixel at (150, 150) starts at byte (150 *
  // 400 + 150) * 4 = 240600.
  const uint8_t* at(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
  uint8_t alpha_at(int x, int y) const { return at(x, y)[3]; }
};

class osr_client : public engine_contract::painting_client {
 public:
  // Counts every paint and copies the whole width * height * 4 bytes, so last always holds the
  // newest frame of any element type, while types keeps the order of element types.
  void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t type, const std::vector<CefRect>&,
               const void* buffer, int width, int height) override {
    ++paints;
    last.width = width;
    last.height = height;
    last.pixels.assign(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + width * height * 4);
    types.push_back(type);
  }
  void OnCursorChange(CefRefPtr<CefBrowser>, CefCursorHandle cursor, cef_cursor_type_t type,
                      const CefCursorInfo&) override {
    // Each cursor report is kept with its handle, so a test can check both the type and the
    // handle.
    cursors.push_back({cursor, type});
  }
  void OnPopupShow(CefRefPtr<CefBrowser>, bool show) override { popup_shown.push_back(show); }
  void OnPopupSize(CefRefPtr<CefBrowser>, const CefRect& rect) override { popup_rects.push_back(rect); }

  int paints = 0;
  frame last;
  std::vector<cef_paint_element_type_t> types;
  std::vector<std::pair<CefCursorHandle, cef_cursor_type_t>> cursors;
  std::vector<bool> popup_shown;
  std::vector<CefRect> popup_rects;
};

// Transparent page with an opaque red square at (100, 100)-(200, 200); every listed DOM event
// is reported through the bridge as "type detail".
const char* const test_page = R"(<!doctype html><html>
<head><style>
  html, body { margin: 0; background: transparent; height: 2000px; }
  #square { position: absolute; left: 100px; top: 100px; width: 100px; height: 100px; background: #f00; }
  #link { position: absolute; left: 0; top: 250px; width: 50px; height: 20px; cursor: pointer; }
  #field { position: absolute; left: 250px; top: 0; width: 100px; }
  #choice { position: absolute; left: 250px; top: 50px; width: 100px; }
</style></head>
<body>
<div id="square"></div><div id="link"></div>
<input id="field" autofocus><select id="choice"><option>one</option><option>two</option></select>
<script>
  const report = (type, detail) => ExcuteCpp('event', type + ' ' + detail, '');
  addEventListener('mousedown', e => report('mousedown', e.clientX + ' ' + e.clientY + ' ' + e.button));
  addEventListener('mouseup', e => report('mouseup', e.clientX + ' ' + e.clientY + ' ' + e.button));
  addEventListener('click', e => report('click', e.clientX + ' ' + e.clientY));
  addEventListener('dblclick', e => report('dblclick', e.clientX + ' ' + e.clientY));
  document.documentElement.addEventListener('mouseleave', () => report('mouseleave', 'page'));
  addEventListener('mousemove', e => report('mousemove', e.clientX + ' ' + e.clientY));
  addEventListener('keydown', e => report('keydown', e.key + (e.shiftKey ? ' shift' : '')));
  addEventListener('keyup', e => report('keyup', e.key));
  addEventListener('wheel', e => report('wheel', Math.sign(e.deltaX) + ' ' + Math.sign(e.deltaY)));
  addEventListener('focus', () => report('focus', 'window'));
  addEventListener('blur', () => report('blur', 'window'));
  document.getElementById('field').addEventListener('input', e => report('input', e.target.value));
  ExcuteCpp('ready', 'osr', '');
</script></body></html>)";

class offscreen_browser : public test_support::gui_thread_test {
 protected:
  offscreen_browser() : gui_thread_test(win::gui_backend::gtk) {}

  void SetUp() override {
    gui_thread_test::SetUp();
    site.server().Get("/osr.html", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(test_page, "text/html; charset=utf-8");
    });
    ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), new zorvik::cef::app_t(), nullptr));
  }
  void TearDown() override {
    client->created.clear();
    browser = nullptr;
    CefShutdown();
    gui_thread_test::TearDown();
  }

  // Opens the test page windowless and waits for a frame that shows the red square.
  void open() {
    CefWindowInfo info;
    info.SetAsWindowless(nullptr);
    // Transparent painting keeps the page's transparent background as alpha 0 in the frames.
    info.transparent_painting_enabled = 1;
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, client, site.origin() + "/osr.html", CefBrowserSettings(), nullptr));
    // Waits until the browser exists and the page has reported ready through the bridge, then
    // waits again for a frame, because a ready page may not have painted yet.
    ASSERT_TRUE(pump_until([&] { return !client->created.empty() && client->call_with("osr"); }));
    browser = client->created.back();
    ASSERT_TRUE(pump_until([&] { return shows_square(); })) << client->paints << " frames";
  }
  // Whether the last frame has the view's size and shows the square opaque in the colour.
  bool shows_square(std::array<uint8_t, 3> bgr = {0, 0, 255}) const {
    // Pixel (150, 150) lies in the square at 100 to 200, and the default bgr {0, 0, 255} is red in
    // BGRA byte order. The size check ignores frames painted at an earlier view size, and an empty
    // frame counts as no match.
    const uint8_t* pixel = client->last.pixels.empty() ? nullptr : client->last.at(150, 150);
    return client->last.width == client->view.width && client->last.height == client->view.height && pixel &&
           pixel[3] == 255 && std::equal(bgr.begin(), bgr.end(), pixel);
  }
  bool arrived(const std::string& event) {
    // Waits up to five seconds for a bridge call carrying the given event text, such as "mousedown
    // 30 40 0".
    return pump_until([&] { return client->call_with(event) != nullptr; }, std::chrono::seconds(5));
  }
  void click(int x, int y, cef_mouse_button_type_t button) {
    // Moves the pointer to the place first, so a mousemove arrives at the same point, then sends a
    // press (mouseUp false) and a release (mouseUp true), each with a click count of 1.
    CefMouseEvent event{x, y, 0};
    host()->SendMouseMoveEvent(event, false);
    host()->SendMouseClickEvent(event, button, false, 1);
    host()->SendMouseClickEvent(event, button, true, 1);
  }
  void type_key(int virtual_key, uint32_t modifiers = 0) {
    // Sends a key the way Windows does: a raw key down, a character message with the same virtual
    // key code, then a key up.
    CefKeyEvent key;
    key.modifiers = modifiers;
    key.windows_key_code = virtual_key;
    for (auto type : {KEYEVENT_RAWKEYDOWN, KEYEVENT_CHAR, KEYEVENT_KEYUP}) {
      key.type = type;
      host()->SendKeyEvent(key);
    }
  }
  CefRefPtr<CefBrowserHost> host() { return browser->GetHost(); }

  test_support::local_http_server site;
  CefRefPtr<osr_client> client = make_client();
  CefRefPtr<CefBrowser> browser;

 private:
  static CefRefPtr<osr_client> make_client() {
    CefRefPtr<osr_client> client = new osr_client();
    // The view size is set before any browser exists, so frames are checked against 400 x 300 from
    // the start.
    client->view = {0, 0, 400, 300};
    return client;
  }
};

TEST_F(offscreen_browser, frames_carry_the_pages_alpha_as_premultiplied_bgra) {
  open();
  ASSERT_TRUE(browser->GetHost()->IsWindowRenderingDisabled());
  const frame& shown = client->last;
  // The top-left background pixel and (399, 299), the last pixel of the frame, both lie outside
  // the square.
  EXPECT_EQ(shown.alpha_at(10, 10), 0) << "transparent page background";
  EXPECT_EQ(shown.alpha_at(399, 299), 0);
  const uint8_t* red = shown.at(150, 150);
  // The bytes are in BGRA order: blue 0, green 0, red 255, alpha 255.
  EXPECT_EQ((std::vector<int>{red[0], red[1], red[2], red[3]}), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(client->types.back(), PET_VIEW);
}

TEST_F(offscreen_browser, an_idle_page_paints_no_further_frames) {
  // Within a generous deadline comes a whole second without a frame; a page that keeps
  // repainting itself never gives one.
  open();
  // Runs one-second rounds for up to 20 seconds, stopping at the first round in which the paint
  // count did not move.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool quiet = false;
  while (!quiet && std::chrono::steady_clock::now() < deadline) {
    const int before = client->paints;
    // A predicate that never holds makes pump_until simply pump for the whole second.
    pump_until([] { return false; }, std::chrono::seconds(1));
    quiet = client->paints == before;
  }
  EXPECT_TRUE(quiet);
}

TEST_F(offscreen_browser, was_resized_paints_frames_of_the_new_view_size) {
  open();
  // The new view is set before WasResized, and shows_square then waits for a frame of exactly that
  // size.
  client->view = {0, 0, 300, 180};
  host()->WasResized();
  ASSERT_TRUE(pump_until([&] { return shows_square(); }));
  EXPECT_EQ(client->last.width, 300);
  EXPECT_EQ(client->last.height, 180);
}

// A hidden view paints nothing while its page runs on as in a shown one (animation frames, a
// visible document); shown again, it paints the page as it is by then.
TEST_F(offscreen_browser, a_hidden_view_paints_nothing_while_its_page_runs_and_shows_the_current_page_when_shown) {
  open();
  host()->WasHidden(true);
  const int painted = client->paints;
  // The script turns the square blue and counts 20 animation frames; the report "frames visible"
  // shows that the hidden page still ran them and still called its document visible.
  browser->GetMainFrame()->ExecuteJavaScript(
      "document.getElementById('square').style.background = '#00f';"
      "let frames = 0;"
      "const count = () => ++frames < 20 ? requestAnimationFrame(count)"
      "                                  : ExcuteCpp('event', 'frames ' + document.visibilityState, '');"
      "requestAnimationFrame(count);",
      "", 0);
  EXPECT_TRUE(arrived("frames visible"));
  // The extra pumping gives any late frame time to arrive before the paint count is compared.
  pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(client->paints, painted) << "a hidden view paints nothing";

  host()->WasHidden(false);
  // {255, 0, 0} is blue in BGR order, so the frames after showing must have the colour set while
  // the view was hidden.
  EXPECT_TRUE(pump_until([&] { return shows_square({255, 0, 0}); })) << client->paints - painted << " frames";
}

TEST_F(offscreen_browser, clicks_reach_the_page_at_their_place_with_their_button) {
  open();
  // The DOM numbers buttons 0 for the left button here and 1 for the middle one below.
  click(30, 40, MBT_LEFT);
  EXPECT_TRUE(arrived("mousemove 30 40"));
  EXPECT_TRUE(arrived("mousedown 30 40 0"));
  EXPECT_TRUE(arrived("mouseup 30 40 0"));
  EXPECT_TRUE(arrived("click 30 40"));
  click(60, 70, MBT_MIDDLE);
  EXPECT_TRUE(arrived("mousedown 60 70 1"));
}

TEST_F(offscreen_browser, two_quick_clicks_are_a_double_click_and_leaving_leaves_the_page) {
  open();
  click(30, 40, MBT_LEFT);
  // Both clicks carry a click count of 1, so the double click has to come from their being quick
  // and at one place.
  click(30, 40, MBT_LEFT);
  EXPECT_TRUE(arrived("dblclick 30 40"));
  host()->SendMouseMoveEvent(CefMouseEvent{0, 0, 0}, true);
  EXPECT_TRUE(arrived("mouseleave page"));
}

TEST_F(offscreen_browser, keys_reach_the_focused_field_once_with_their_modifiers) {
  open();
  host()->SendFocusEvent(true);
  // The autofocused field takes the keys: 'A' alone gives "a", shift with 'B' gives "B" and shift
  // with '1' gives "!", so the input "aB!" means no character went in twice.
  type_key('A');
  type_key('B', EVENTFLAG_SHIFT_DOWN);
  type_key('1', EVENTFLAG_SHIFT_DOWN);
  EXPECT_TRUE(arrived("keydown a"));
  EXPECT_TRUE(arrived("keydown B shift"));
  EXPECT_TRUE(arrived("keyup a"));
  EXPECT_TRUE(arrived("input aB!")) << "each character typed once";
}

// A key without a key value of its own (as an input method's) types the character message's character.
TEST_F(offscreen_browser, a_character_without_a_key_of_its_own_is_typed_from_its_character_message) {
  open();
  host()->SendFocusEvent(true);
  CefKeyEvent key;
  // Sent with the default type, a raw key down that carries no key of its own; the character
  // message that follows carries the code point as its windows_key_code.
  key.windows_key_code = 0xE5;  // VK_PROCESSKEY
  host()->SendKeyEvent(key);
  key.type = KEYEVENT_CHAR;
  key.windows_key_code = 0x4E2D;  // 中
  host()->SendKeyEvent(key);
  EXPECT_TRUE(arrived("input \u4e2d"));
}

TEST_F(offscreen_browser, focus_changes_reach_the_page) {
  open();
  host()->SendFocusEvent(true);
  EXPECT_TRUE(arrived("focus window"));
  host()->SendFocusEvent(false);
  EXPECT_TRUE(arrived("blur window"));
}

TEST_F(offscreen_browser, the_wheel_scrolls_the_way_windows_deltas_say) {
  open();
  // Windows deltas are positive away from the user, so -120 scrolls down, which the page sees as a
  // positive deltaY.
  host()->SendMouseWheelEvent(CefMouseEvent{50, 50, 0}, 0, -120);
  EXPECT_TRUE(arrived("wheel 0 1")) << "negative delta scrolls down";
  host()->SendMouseWheelEvent(CefMouseEvent{50, 50, 0}, 0, 120);
  EXPECT_TRUE(arrived("wheel 0 -1"));
}

TEST_F(offscreen_browser, the_cursor_follows_the_page_unless_changes_are_disabled) {
  open();
  // The point (20, 260) is inside the link box, which spans 0 to 50 by 250 to 270 and is styled
  // with cursor: pointer.
  host()->SendMouseMoveEvent(CefMouseEvent{20, 260, 0}, false);
  ASSERT_TRUE(pump_until([&] { return !client->cursors.empty() && client->cursors.back().second == CT_HAND; },
                         std::chrono::seconds(5)));
  // The handle must be the one cursor_handle_of gives for a hand cursor, not just the matching
  // type.
  EXPECT_EQ(client->cursors.back().first, cursor_handle_of(CT_HAND));
  host()->SetMouseCursorChangeDisabled(true);
  const size_t reported = client->cursors.size();
  host()->SendMouseMoveEvent(CefMouseEvent{20, 20, 0}, false);
  // The mousemove report shows that the move was handled, and the pause after it lets any cursor
  // report come in before the count is compared.
  EXPECT_TRUE(arrived("mousemove 20 20"));
  pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(client->cursors.size(), reported);
}

TEST_F(offscreen_browser, a_drop_down_is_reported_at_its_own_place_and_closes_on_the_next_click) {
  open();
  // The point (300, 60) is on the select, which spans x 250 to 350 and starts at y 50.
  click(300, 60, MBT_LEFT);
  ASSERT_TRUE(pump_until([&] { return !client->popup_rects.empty(); }, std::chrono::seconds(5)));
  EXPECT_EQ(client->popup_shown, std::vector<bool>{true});
  const CefRect& rect = client->popup_rects.front();
  // The drop-down is placed near its select, to the right of x 200, and is narrower than the
  // 400-wide view.
  EXPECT_GE(rect.x, 200);
  EXPECT_LT(rect.width, client->view.width);
  // A click elsewhere closes it, giving exactly one more show report, which is false.
  click(20, 20, MBT_LEFT);
  EXPECT_TRUE(pump_until([&] { return client->popup_shown.size() == 2; }, std::chrono::seconds(5)));
  EXPECT_EQ(client->popup_shown, (std::vector<bool>{true, false}));
}

}  // namespace
