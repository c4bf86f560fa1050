// Off-screen page windows: creation, the drawing calls their browser makes, the input their
// messages turn into, and their release when they are destroyed.
#include <atomic>
#include <thread>

#include "cpp_lib/framework/cef/tests/osr_fixture.h"
#include "platform/win/cursor.h"
#include "platform/win/gdi.h"

namespace zorvik::cef::testing {
namespace {

using cef_fake::mouse_click;
using cef_fake::mouse_move;
using cef_fake::mouse_wheel;

// Fixture for tests that need one open window: it keeps the window, its arrived fake browser and
// the registry's object for that window. Tests that create windows themselves set these fields
// directly or keep their own handles.
class osr_window : public osr_test {
 protected:
  // A created window whose browser has arrived.
  void open_window(RECT drag_zone = RECT{}) {
    // Every window the fixture creates sits at (100, 100) and is 400 x 300, which the expected
    // numbers in later tests rely on.
    window = create("pop", drag_zone);
    ASSERT_TRUE(window);
    // arrive runs the fake engine's pending work, so the browser is reported created and sized to
    // the window before the test uses it.
    browser = arrive();
    osr = osr_window_registry_t::instance().find(window);
    ASSERT_TRUE(osr);
  }

  // Converts a client point to a screen point by adding the window origin to each coordinate, so
  // (5, 6) packs as (105, 106). WM_NCHITTEST and WM_MOUSEWHEEL carry screen points, so the tests
  // build their lparam with this helper.
  LPARAM screen_point_of(int client_x, int client_y) { return win::pack_point_lparam(100 + client_x, 100 + client_y); }

  // Empty when nothing has been shown on the window. Several tests check for an empty result to
  // prove that a paint was dropped.
  std::optional<win::layered_frame> frame() { return win::layered_frame_of(window); }

  HWND window = nullptr;
  CefRefPtr<cef_fake::fake_browser> browser;
  // The registry's object for the window. The tests read and set its fields directly: browser,
  // paint_enabled, drag_zone, drag_enabled, frame_buffer and f5_enabled.
  CefRefPtr<OsrWindow> osr;
};

// ---- creation ----

TEST_F(osr_window, creation_registers_a_layered_window_and_files_its_browser_under_the_name) {
  // The test skips arrive here, so the checks up to the arrival see the state right after create
  // returns, before the engine reports the browser.
  window = create("pop");
  ASSERT_TRUE(window);
  osr = osr_window_registry_t::instance().find(window);
  ASSERT_TRUE(osr);
  EXPECT_EQ(osr->hwnd, window);
  EXPECT_TRUE(debug_has("new wm_create.\n"));
  // Only these three extended-style bits are compared. A window kept off the taskbar is expected
  // to be a layered tool window, not an app window.
  EXPECT_EQ(GetWindowLongW(window, GWL_EXSTYLE) & (WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_APPWINDOW),
            static_cast<LONG>(WS_EX_LAYERED | WS_EX_TOOLWINDOW));
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), WS_POPUP | WS_VISIBLE);
  wchar_t title[32] = {};
  GetWindowTextW(window, title, 32);
  EXPECT_EQ(std::wstring(title), L"OSRWindow");
  RECT rect;
  GetWindowRect(window, &rect);
  // The fixture's rectangle {100, 100, 500, 400} gives a window of 400 x 300 at (100, 100).
  EXPECT_EQ((std::vector<LONG>{rect.left, rect.top, rect.right, rect.bottom}), (std::vector<LONG>{100, 100, 500, 400}));

  // The fake engine appends each requested browser, so back() is the one this window asked for:
  // windowless, transparent, and parented to the window.
  const CefWindowInfo& info = cef_fake::state().browsers.back()->window_info;
  EXPECT_EQ(info.parent_window, window);
  EXPECT_TRUE(info.windowless_rendering_enabled);
  EXPECT_TRUE(info.transparent_painting_enabled);
  EXPECT_EQ(cef_fake::state().browsers.back()->url, trusted + "/pop.html");
  // Until the engine reports the browser created, the object holds no browser. The registry has
  // also left its creating state by the time create returns.
  EXPECT_FALSE(osr->browser);
  EXPECT_FALSE(osr_window_registry_t::instance().creating_osr_window());

  // After arrival, the object, the handler's name lookup and the fake all refer to one browser.
  // Cursor changes are enabled once, the created callback runs once, and the view takes the
  // window's size.
  browser = arrive();
  EXPECT_TRUE(osr->browser && osr->browser->IsSame(browser));
  EXPECT_TRUE(handler().get_browser("pop")->IsSame(browser));
  EXPECT_EQ(browser->host->cursor_change_disabled_calls, std::vector<bool>{false});
  EXPECT_EQ(created_calls, 1);
  EXPECT_EQ(browser->host->view_rect.width, 400);
  EXPECT_EQ(browser->host->view_rect.height, 300);
}

// The last argument puts the window on the taskbar. The window is then expected to be an app
// window instead of a tool window, to gain clip-siblings and a minimise box, and to have an empty
// title.
TEST_F(osr_window, a_window_on_the_taskbar_has_no_title_and_can_be_minimised) {
  window = create("bar", RECT{}, true, true);
  ASSERT_TRUE(window);
  EXPECT_EQ(GetWindowLongW(window, GWL_EXSTYLE) & (WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_APPWINDOW),
            static_cast<LONG>(WS_EX_LAYERED | WS_EX_APPWINDOW));
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)),
            WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_MINIMIZEBOX);
  EXPECT_EQ(GetWindowTextLengthW(window), 0);
}

TEST_F(osr_window, the_window_is_shown_when_its_browser_arrives_only_when_asked) {
  // The window is hidden before arrival, so its visibility afterwards shows only what the arrival
  // itself did.
  for (bool show_when_created : {false, true}) {
    window = create("pop", RECT{}, show_when_created);
    ShowWindow(window, SW_HIDE);
    arrive();
    EXPECT_EQ(IsWindowVisible(window) != FALSE, show_when_created);
  }
}

TEST_F(osr_window, a_refused_browser_gives_null) {
  // With creation refused, create returns null and the handler stores no created callback.
  cef_fake::state().refuse_creation = true;
  EXPECT_EQ(create("lost"), nullptr);
  EXPECT_TRUE(handler().created_callbacks.data.empty());
}

TEST_F(osr_window, creation_needs_a_gui_thread) {
  // With the GUI thread shut down first, create returns null before any browser is requested from
  // the engine.
  win::shutdown_gui_thread();
  EXPECT_EQ(create("none"), nullptr);
  EXPECT_TRUE(cef_fake::state().browsers.empty());
}

// Windows created from another thread while the GUI thread creates its own: each is built on
// the GUI thread, registered under its own handle, and gets its own browser.
TEST_F(osr_window, windows_created_from_two_threads_each_get_their_own_object_and_browser) {
  constexpr int per_thread = 100;
  std::vector<HWND> created;
  std::atomic<bool> done{false};
  // The background thread also looks up each window it creates, so registry lookups run alongside
  // creations on this thread.
  std::thread other([&] {
    for (int i = 0; i < per_thread; ++i) {
      created.push_back(create("other" + std::to_string(i)));
      osr_window_registry_t::instance().find(created.back());
    }
    done = true;
  });
  std::vector<HWND> own;
  // The loop keeps pumping until the other thread is done, even after this thread's own creations
  // end, because the other thread's windows are built on this GUI thread.
  for (int i = 0; !done || i < per_thread; ++i) {
    if (i < per_thread) own.push_back(create("own" + std::to_string(i)));
    win::pump_messages();
  }
  other.join();
  // Runs the pending work so all 200 browsers arrive before the checks.
  cef_fake::run_pending();

  created.insert(created.end(), own.begin(), own.end());
  ASSERT_EQ(created.size(), 2u * per_thread);
  for (HWND handle : created) {
    CefRefPtr<OsrWindow> found = osr_window_registry_t::instance().find(handle);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->hwnd, handle);
    ASSERT_TRUE(found->browser);
    // Each browser's host reports the handle of the window it was filed under, so no two windows
    // ended up with each other's browsers.
    EXPECT_EQ(found->browser->GetHost()->GetWindowHandle(), handle);
  }
  // The handler is expected to keep exactly one render delegate per window.
  EXPECT_EQ(handler().render_delegates.data.size(), created.size());
}

// ---- drawing calls ----

TEST_F(osr_window, geometry_is_answered_for_the_own_browser_only) {
  open_window();
  CefRect rect;
  // The view rectangle is client-relative at (0, 0). The root screen rectangle adds the window
  // origin (100, 100), and the screen point (5, 6) becomes (105, 106).
  ASSERT_TRUE(handler().GetViewRect(browser, rect));
  EXPECT_EQ((std::vector<int>{rect.x, rect.y, rect.width, rect.height}), (std::vector<int>{0, 0, 400, 300}));
  ASSERT_TRUE(handler().GetRootScreenRect(browser, rect));
  EXPECT_EQ((std::vector<int>{rect.x, rect.y, rect.width, rect.height}), (std::vector<int>{100, 100, 400, 300}));
  int x = 0, y = 0;
  ASSERT_TRUE(handler().GetScreenPoint(browser, 5, 6, x, y));
  EXPECT_EQ(x, 105);
  EXPECT_EQ(y, 106);

  // This browser is made against the same handler but has no window. All three geometry calls
  // therefore answer false.
  auto stranger = cef_fake::make_browser(&handler());
  EXPECT_FALSE(handler().GetViewRect(stranger, rect));
  EXPECT_FALSE(handler().GetRootScreenRect(stranger, rect));
  EXPECT_FALSE(handler().GetScreenPoint(stranger, 5, 6, x, y));
}

TEST_F(osr_window, a_cursor_change_sets_the_class_cursor_and_the_current_cursor) {
  open_window();
  // Before any change, the class cursor is the standard arrow.
  EXPECT_EQ(GetClassLongPtrW(window, GCL_HCURSOR), reinterpret_cast<ULONG_PTR>(LoadCursorW(nullptr, IDC_ARROW)));
  cef_fake::change_cursor(browser, CT_HAND);
  EXPECT_EQ(GetClassLongPtrW(window, GCL_HCURSOR), reinterpret_cast<ULONG_PTR>(cursor_handle_of(CT_HAND)));
  EXPECT_EQ(GetCursor(), cursor_handle_of(CT_HAND));

  // A browser without a window of its own: no class changes, the handler still sets the cursor.
  auto stranger = cef_fake::make_browser(&handler());
  // The cursor change comes from a browser with no window, so the window's class cursor stays the
  // hand. The current cursor still becomes the I-beam.
  cef_fake::change_cursor(stranger, CT_IBEAM);
  EXPECT_EQ(GetClassLongPtrW(window, GCL_HCURSOR), reinterpret_cast<ULONG_PTR>(cursor_handle_of(CT_HAND)));
  EXPECT_EQ(GetCursor(), cursor_handle_of(CT_IBEAM));
}

TEST_F(osr_window, a_frame_is_shown_with_its_alpha_in_its_own_window_only) {
  open_window();
  // A second window whose frame must stay untouched by the first browser's paint.
  HWND other_window = create("other");
  auto other_browser = arrive();
  // The painted value comes back unchanged at the far corner (399, 299), with per-pixel alpha on.
  cef_fake::paint(browser, 0x80402010);
  ASSERT_TRUE(frame());
  EXPECT_EQ(frame()->width, 400);
  EXPECT_EQ(frame()->height, 300);
  EXPECT_TRUE(frame()->per_pixel_alpha);
  EXPECT_EQ(frame()->pixel(399, 299), 0x80402010u);
  EXPECT_FALSE(win::layered_frame_of(other_window));

  // Painting the second browser changes only its own window, and the first window's pixel keeps
  // its value.
  cef_fake::paint(other_browser, 0xFF000000);
  EXPECT_EQ(frame()->pixel(0, 0), 0x80402010u);
  EXPECT_EQ(win::layered_frame_of(other_window)->pixel(0, 0), 0xFF000000u);
}

TEST_F(osr_window, a_popup_widget_frame_is_not_drawn_over_the_window) {
  open_window();
  cef_fake::paint(browser, 0xFF0000FF);
  cef_fake::show_popup(browser, CefRect{10, 10, 50, 20});
  const std::vector<uint32_t> popup(50 * 20, 0xFFFFFFFF);
  // The popup's pixels go straight to the handler as a PET_POPUP paint of 50 x 20. The window's
  // frame keeps the view's size and colour, even at (20, 20) inside the popup's rectangle {10, 10,
  // 50, 20}.
  handler().OnPaint(browser, PET_POPUP, {CefRect{0, 0, 50, 20}}, popup.data(), 50, 20);
  EXPECT_EQ(frame()->width, 400);
  EXPECT_EQ(frame()->pixel(0, 0), 0xFF0000FFu);
  EXPECT_EQ(frame()->pixel(20, 20), 0xFF0000FFu);
}

TEST_F(osr_window, a_16_bit_display_hides_the_window_and_stops_painting_until_it_changes_back) {
  open_window();
  // The wparam of WM_DISPLAYCHANGE carries the bits per pixel. At 16 the handler returns 0, clears
  // paint_enabled and hides the window.
  EXPECT_EQ(send(window, WM_DISPLAYCHANGE, 16), 0);
  EXPECT_FALSE(osr->paint_enabled);
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_TRUE(debug_has("display changed\n"));
  // While painting is disabled, nothing reaches the window, so no frame exists.
  cef_fake::paint(browser, 0xFF00FF00);
  EXPECT_FALSE(frame());

  // A change back to 32 bits re-enables painting and shows the window again, and the next paint
  // appears.
  send(window, WM_DISPLAYCHANGE, 32);
  EXPECT_TRUE(osr->paint_enabled);
  EXPECT_TRUE(IsWindowVisible(window));
  cef_fake::paint(browser, 0xFF00FF00);
  ASSERT_TRUE(frame());
  EXPECT_EQ(frame()->pixel(1, 1), 0xFF00FF00u);
}

// A page hidden on purpose (the console's hidden main page) stays hidden whatever the display
// does: monitors changed at the same depth, or a switch to 16 bits per pixel and back.
TEST_F(osr_window, a_display_change_leaves_a_hidden_window_hidden) {
  open_window();
  ShowWindow(window, SW_HIDE);
  // A change at the same depth while the window is hidden must not show it.
  send(window, WM_DISPLAYCHANGE, 32);
  EXPECT_FALSE(IsWindowVisible(window));
  // A round trip through 16 bits also leaves the window hidden, although painting ends up enabled
  // again.
  send(window, WM_DISPLAYCHANGE, 16);
  send(window, WM_DISPLAYCHANGE, 32);
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_TRUE(osr->paint_enabled);
}

// A frame of the view's size: `outside` everywhere, `inside` in `area`.
std::vector<uint32_t> frame_with(const CefRect& view, const CefRect& area, uint32_t outside, uint32_t inside) {
  // The pixels are stored row by row, with (x, y) at y * width + x. For a view 400 wide and an
  // area of {10, 20, 30, 40}, rows 20 to 59 each get 30 pixels starting at index y * 400 + 10. The
  // area must lie inside the view, because nothing here clips it.
  std::vector<uint32_t> pixels(static_cast<size_t>(view.width) * view.height, outside);
  for (int y = area.y; y < area.y + area.height; ++y)
    std::fill_n(pixels.begin() + y * view.width + area.x, area.width, inside);
  return pixels;
}

TEST_F(osr_window, a_partial_frame_changes_only_its_damage_in_the_kept_picture) {
  open_window();
  const CefRect view{0, 0, 400, 300};
  cef_fake::paint(browser, 0xFF0000FF);
  // The bitmap handle is kept to check that a frame of the same size reuses it.
  const HBITMAP kept = osr->frame_buffer.bitmap();
  ASSERT_TRUE(kept);

  // The engine's whole frame is red, but only two rectangles of it are damaged.
  const CefRect first{10, 20, 30, 40};
  const CefRect second{200, 250, 5, 5};
  // Only the damage is copied. The first rectangle covers x 10 to 39 and y 20 to 59, so (39, 59)
  // turns red while (40, 59) and (9, 20) stay blue. The second rectangle covers x 200 to 204 and y
  // 250 to 254.
  cef_fake::paint_frame(browser, frame_with(view, view, 0xFFFF0000, 0xFFFF0000), 400, 300, {first, second});
  EXPECT_EQ(frame()->pixel(10, 20), 0xFFFF0000u);
  EXPECT_EQ(frame()->pixel(39, 59), 0xFFFF0000u);
  EXPECT_EQ(frame()->pixel(204, 254), 0xFFFF0000u);
  EXPECT_EQ(frame()->pixel(9, 20), 0xFF0000FFu) << "left of the damage";
  EXPECT_EQ(frame()->pixel(40, 59), 0xFF0000FFu) << "right of the damage";
  EXPECT_EQ(frame()->pixel(100, 100), 0xFF0000FFu) << "between the two rectangles";
  EXPECT_EQ(frame()->pixel(399, 299), 0xFF0000FFu);
  EXPECT_EQ(osr->frame_buffer.bitmap(), kept) << "the same size reuses the bitmap";

  // This rectangle reaches x 439 and y 339. Only its part inside the view, x 390 to 399 and y 290
  // to 299, changes, and (389, 299) stays blue.
  const CefRect edge{390, 290, 50, 50};  // reaches past the view
  cef_fake::paint_frame(browser, frame_with(view, view, 0xFF00FF00, 0xFF00FF00), 400, 300, {edge});
  EXPECT_EQ(frame()->pixel(399, 299), 0xFF00FF00u);
  EXPECT_EQ(frame()->pixel(389, 299), 0xFF0000FFu);
}

TEST_F(osr_window, a_resized_view_gets_a_new_bitmap_and_is_shown_whole) {
  open_window();
  cef_fake::paint(browser, 0xFF0000FF);
  const HBITMAP before = osr->frame_buffer.bitmap();
  // Resizing the window to 200 x 150 resizes the browser's view, which the assertion checks before
  // the paint.
  MoveWindow(window, 100, 100, 200, 150, FALSE);
  ASSERT_EQ(browser->host->view_rect.width, 200);
  const CefRect view{0, 0, 200, 150};
  // Only the top-left 10 x 10 is damaged. The new bitmap is nevertheless filled from the whole
  // frame, so the green at (199, 149), outside the damage, appears.
  cef_fake::paint_frame(browser, frame_with(view, CefRect{0, 0, 10, 10}, 0xFF00FF00, 0xFFFF0000), 200, 150,
                        {CefRect{0, 0, 10, 10}});
  EXPECT_NE(osr->frame_buffer.bitmap(), before);
  EXPECT_EQ(frame()->width, 200);
  EXPECT_EQ(frame()->pixel(5, 5), 0xFFFF0000u);
  EXPECT_EQ(frame()->pixel(199, 149), 0xFF00FF00u) << "the whole first frame of the new size";
}

// A frame that was not shown leaves the bitmap behind the page: the next is shown whole.
TEST_F(osr_window, after_a_frame_that_was_not_shown_the_next_is_shown_whole) {
  open_window();
  const CefRect view{0, 0, 400, 300};
  cef_fake::paint(browser, 0xFF0000FF);
  const std::vector<uint32_t> late(400 * 300, 0xFF00FF00);
  // The late frame arrives while painting is disabled and is dropped. The kept bitmap then no
  // longer matches the page, so the next frame, damaged only at {0, 0, 1, 1}, is copied whole:
  // (200, 200) turns green.
  osr->paint_enabled = false;
  handler().OnPaint(browser, PET_VIEW, {CefRect{0, 0, 400, 300}}, late.data(), 400, 300);
  osr->paint_enabled = true;
  cef_fake::paint_frame(browser, frame_with(view, CefRect{0, 0, 1, 1}, 0xFF00FF00, 0xFFFF0000), 400, 300,
                        {CefRect{0, 0, 1, 1}});
  EXPECT_EQ(frame()->pixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(frame()->pixel(200, 200), 0xFF00FF00u);
}

TEST_F(osr_window, hiding_the_window_lets_go_of_its_bitmap) {
  open_window();
  cef_fake::paint(browser, 0xFF0000FF);
  ASSERT_TRUE(osr->frame_buffer.bitmap());
  // Hiding the window releases the frame buffer's bitmap.
  ShowWindow(window, SW_HIDE);
  EXPECT_FALSE(osr->frame_buffer.bitmap());
  ShowWindow(window, SW_SHOWNORMAL);
  // The damage is a single pixel, yet (399, 299) turns red, because a freshly made bitmap takes
  // the whole frame.
  cef_fake::paint_frame(browser, std::vector<uint32_t>(400 * 300, 0xFFFF0000), 400, 300, {CefRect{0, 0, 1, 1}});
  EXPECT_EQ(frame()->pixel(399, 299), 0xFFFF0000u) << "a new bitmap is shown whole";
}

// The console's main page lives in a hidden window: its browser paints nothing until the
// window is shown, and then shows the page as it is by then.
TEST_F(osr_window, a_hidden_window_paints_nothing_and_shows_the_current_page_when_shown) {
  open_window();
  cef_fake::paint(browser, 0xFF0000FF);
  // Hiding the window records one hidden call with true on the host.
  ShowWindow(window, SW_HIDE);
  EXPECT_EQ(browser->host->hidden_calls, std::vector<bool>{true});
  const std::vector<uint32_t> late(400 * 300, 0xFF00FF00);
  // A paint delivered after the hide leaves the shown picture as it was, so (1, 1) stays blue.
  handler().OnPaint(browser, PET_VIEW, {CefRect{0, 0, 400, 300}}, late.data(), 400, 300);  // already under way
  EXPECT_EQ(frame()->pixel(1, 1), 0xFF0000FFu);

  // Showing the window records a false call, and the next paint reaches the window.
  ShowWindow(window, SW_SHOWNORMAL);
  EXPECT_EQ(browser->host->hidden_calls, (std::vector<bool>{true, false}));
  cef_fake::paint(browser, 0xFFFF0000);
  EXPECT_EQ(frame()->pixel(1, 1), 0xFFFF0000u);
}

TEST_F(osr_window, a_browser_arriving_in_a_hidden_window_is_told_it_is_hidden) {
  for (const bool hidden : {true, false}) {
    // With show_when_created false, the arrival never shows the window. Only the explicit hide
    // decides whether the window is hidden when the browser comes.
    window = create("pop", RECT{}, false);
    if (hidden) ShowWindow(window, SW_HIDE);
    browser = arrive();
    // A browser arriving in a hidden window is told it is hidden once. One arriving in a visible
    // window gets no hidden call, and only then is its paint shown.
    EXPECT_EQ(browser->host->hidden_calls, hidden ? std::vector<bool>{true} : std::vector<bool>{}) << hidden;
    cef_fake::paint(browser, 0xFF00FF00);
    EXPECT_EQ(win::layered_frame_of(window).has_value(), !hidden) << hidden;
  }
}

// ---- release ----

TEST_F(osr_window, a_destroyed_window_closes_its_browser_and_is_released) {
  open_window();
  // Destroying the window is expected to request one close, recorded as true. It also drops the
  // object's browser, its registry entry, the handler's render delegate and the object's handler.
  DestroyWindow(window);
  EXPECT_EQ(browser->host->close_requests, std::vector<bool>{true});
  EXPECT_FALSE(osr->browser);
  EXPECT_TRUE(debug_has("destroy.\n"));
  EXPECT_FALSE(osr_window_registry_t::instance().find(window));
  EXPECT_TRUE(handler().render_delegates.data.empty());
  EXPECT_FALSE(osr->handler);
  // Afterwards only the test's own reference keeps the object alive.
  EXPECT_TRUE(osr->HasOneRef());  // only this test holds it now

  CefRect rect;
  // With the link gone, the handler no longer answers geometry for this browser, and a later paint
  // has no window to draw on.
  EXPECT_FALSE(handler().GetViewRect(browser, rect));
  cef_fake::paint(browser, 0xFFFFFFFF);  // reaches no window
}

TEST_F(osr_window, a_window_destroyed_before_its_browser_arrives_closes_the_browser_as_it_arrives) {
  window = create("pop");
  ASSERT_TRUE(window);
  // The window is destroyed before arrive, so the browser is reported only after its window is
  // gone.
  DestroyWindow(window);
  // On arrival, the browser is asked to close, the created callback never runs, and nothing shows
  // the window.
  browser = arrive();
  EXPECT_EQ(browser->host->close_requests, std::vector<bool>{true});
  EXPECT_EQ(created_calls, 0);
  EXPECT_FALSE(IsWindowVisible(window));
}

TEST_F(osr_window, command_105_destroys_the_window_and_the_close_box_posts_wm_close) {
  open_window();
  // A WM_COMMAND with 104 leaves the window alone. A WM_COMMAND with 105 in the low word destroys
  // it at once and removes it from the registry.
  send(window, WM_COMMAND, 104);
  EXPECT_TRUE(IsWindow(window));
  send(window, WM_COMMAND, MAKEWPARAM(105, 0));
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(osr_window_registry_t::instance().find(window));

  // A fresh window for the non-client button checks, since the first one is gone.
  open_window();
  // A caption press returns 0 and does not close the window, even after messages are pumped.
  EXPECT_EQ(send(window, WM_NCLBUTTONDOWN, HTCAPTION), 0);
  win::pump_messages();
  EXPECT_TRUE(IsWindow(window));
  // A close-box press also returns 0. It only posts WM_CLOSE, so the window still exists until the
  // next pump.
  EXPECT_EQ(send(window, WM_NCLBUTTONDOWN, HTCLOSE), 0);
  EXPECT_TRUE(debug_has("nclbuttondown.\n"));
  EXPECT_TRUE(IsWindow(window));  // closed by the posted WM_CLOSE, not at once
  win::pump_messages();
  EXPECT_FALSE(IsWindow(window));
}

// ---- the drag zone ----

struct hit_case {
  // The drag zone in client coordinates, where zero left and right mean no width.
  RECT zone;
  bool drag_enabled;
  POINT client;
  LRESULT expected;
  // Whether the case expects one focus event with true on the host.
  bool focuses;
};

TEST_F(osr_window, hit_test_drags_inside_the_zone_with_its_bounds_excluded) {
  // The zone's bounds are excluded. For {10, 0, 200, 40}, a point drags only if its x lies
  // strictly between 10 and 200 and its y strictly between 0 and 40, so (50, 20) drags while (10,
  // 20), (200, 20), (50, 0) and (50, 40) do not. A zone with no width drags anywhere above its
  // bottom, without focus.
  const hit_case cases[] = {
      {{0, 0, 0, 30}, true, {10, 10}, HTCAPTION, false},     // no width: all above the bottom
      {{0, 0, 0, 30}, true, {390, 29}, HTCAPTION, false},
      {{0, 0, 0, 30}, true, {10, 30}, HTCLIENT, false},
      {{10, 0, 200, 40}, true, {50, 20}, HTCAPTION, true},
      {{10, 0, 200, 40}, true, {10, 20}, HTCLIENT, false},
      {{10, 0, 200, 40}, true, {50, 40}, HTCLIENT, false},
      {{10, 0, 200, 40}, true, {200, 20}, HTCLIENT, false},
      {{10, 0, 200, 40}, true, {50, 0}, HTCLIENT, false},
      {{0, 0, 0, 0}, true, {10, 0}, HTCLIENT, false},        // all zeros never drags
      {{10, 0, 200, 40}, false, {50, 20}, HTCLIENT, false},  // the system's default
  };
  open_window();
  for (const hit_case& c : cases) {
    // Each case sets the zone and the flag straight on the object. The focus events are then
    // cleared so each case sees only its own.
    osr->drag_zone = c.zone;
    osr->drag_enabled = c.drag_enabled;
    browser->host->focus_events.clear();
    EXPECT_EQ(send(window, WM_NCHITTEST, 0, screen_point_of(c.client.x, c.client.y)), c.expected)
        << c.zone.left << "," << c.zone.right << " at " << c.client.x << "," << c.client.y;
    EXPECT_EQ(browser->host->focus_events, c.focuses ? std::vector<bool>{true} : std::vector<bool>{});
  }
}

// Before the browser arrives, a point inside the zone still drags, with no browser to give the
// focus to.
TEST_F(osr_window, hit_test_before_the_browser_arrives_drags_without_focus) {
  window = create("pop", RECT{10, 0, 200, 40});
  EXPECT_EQ(send(window, WM_NCHITTEST, 0, screen_point_of(50, 20)), HTCAPTION);
}

// ---- modifiers ----

struct key_state {
  int key;
  // Whether the key is held.
  bool down;
  // Whether the key's toggle state is on, which is what the lock flags follow.
  bool toggled;
};

struct mouse_modifier_case {
  WPARAM wparam;
  std::vector<key_state> keys;
  uint32_t expected;
};

TEST_F(osr_window, mouse_modifiers_come_from_the_message_and_the_alt_and_lock_keys) {
  const mouse_modifier_case cases[] = {
      {0, {}, 0},
      {MK_CONTROL, {}, EVENTFLAG_CONTROL_DOWN},
      {MK_SHIFT, {}, EVENTFLAG_SHIFT_DOWN},
      {0, {{VK_SHIFT, true, false}, {VK_CONTROL, true, false}}, 0},  // only the message's bits count
      {0, {{VK_MENU, true, false}}, EVENTFLAG_ALT_DOWN},
      {MK_LBUTTON | MK_MBUTTON | MK_RBUTTON, {},
       EVENTFLAG_LEFT_MOUSE_BUTTON | EVENTFLAG_MIDDLE_MOUSE_BUTTON | EVENTFLAG_RIGHT_MOUSE_BUTTON},
      {0, {{VK_NUMLOCK, false, true}}, EVENTFLAG_NUM_LOCK_ON},
      {0, {{VK_CAPITAL, false, true}}, EVENTFLAG_CAPS_LOCK_ON},
      {0, {{VK_NUMLOCK, true, false}, {VK_CAPITAL, true, false}}, 0},  // held, not toggled
  };
  for (const mouse_modifier_case& c : cases) {
    // The keys are set before the call and released after it, so each case starts from released
    // keys. TearDown resets every touched key again.
    for (const key_state& k : c.keys) set_key(k.key, k.down, k.toggled);
    // Shift, control and the buttons come only from the wparam bits. Alt comes from the state of
    // VK_MENU, and the lock flags appear only when the lock key is toggled, not merely held.
    EXPECT_EQ(get_cef_mouse_modifiers(c.wparam), c.expected) << "wparam " << c.wparam;
    for (const key_state& k : c.keys) set_key(k.key, false, false);
  }
}

struct key_modifier_case {
  int key;
  bool extended;
  std::vector<key_state> keys;
  uint32_t expected;
};

TEST_F(osr_window, key_modifiers_add_key_pad_and_side_by_the_key) {
  const key_modifier_case cases[] = {
      {'A', false, {}, 0},
      {'A', false, {{VK_SHIFT, true, false}, {VK_CONTROL, true, false}, {VK_MENU, true, false}},
       EVENTFLAG_SHIFT_DOWN | EVENTFLAG_CONTROL_DOWN | EVENTFLAG_ALT_DOWN},
      {'A', false, {{VK_CAPITAL, false, true}, {VK_NUMLOCK, false, true}},
       EVENTFLAG_CAPS_LOCK_ON | EVENTFLAG_NUM_LOCK_ON},
      {VK_RETURN, true, {}, EVENTFLAG_IS_KEY_PAD},
      {VK_RETURN, false, {}, 0},
      {VK_HOME, false, {}, EVENTFLAG_IS_KEY_PAD},
      {VK_HOME, true, {}, 0},
      {VK_INSERT, false, {}, EVENTFLAG_IS_KEY_PAD},
      {VK_RIGHT, true, {}, 0},
      {VK_NEXT, false, {}, EVENTFLAG_IS_KEY_PAD},
      {VK_NUMPAD0, false, {}, EVENTFLAG_IS_KEY_PAD},
      {VK_NUMPAD9, true, {}, EVENTFLAG_IS_KEY_PAD},
      {VK_DIVIDE, true, {}, EVENTFLAG_IS_KEY_PAD},
      {VK_CLEAR, false, {}, EVENTFLAG_IS_KEY_PAD},
      {VK_SEPARATOR, false, {}, 0},
      {VK_NUMLOCK, false, {{VK_NUMLOCK, false, true}}, EVENTFLAG_IS_KEY_PAD | EVENTFLAG_NUM_LOCK_ON},
      {VK_SHIFT, false, {{VK_SHIFT, true, false}, {VK_LSHIFT, true, false}},
       EVENTFLAG_SHIFT_DOWN | EVENTFLAG_IS_LEFT},
      {VK_SHIFT, false, {{VK_SHIFT, true, false}, {VK_RSHIFT, true, false}},
       EVENTFLAG_SHIFT_DOWN | EVENTFLAG_IS_RIGHT},
      {VK_CONTROL, true, {{VK_CONTROL, true, false}, {VK_RCONTROL, true, false}},
       EVENTFLAG_CONTROL_DOWN | EVENTFLAG_IS_RIGHT},
      {VK_MENU, false, {{VK_MENU, true, false}, {VK_LMENU, true, false}, {VK_RMENU, true, false}},
       EVENTFLAG_ALT_DOWN | EVENTFLAG_IS_LEFT},
      {VK_MENU, false, {}, 0},  // released: neither side
      {VK_LWIN, true, {}, EVENTFLAG_IS_LEFT},
      {VK_RWIN, true, {}, EVENTFLAG_IS_RIGHT},
  };
  for (const key_modifier_case& c : cases) {
    for (const key_state& k : c.keys) set_key(k.key, k.down, k.toggled);
    win::key_flags flags;
    // The extended flag travels in the packed lparam, which is how the key-pad cases tell the two
    // key variants apart.
    flags.extended = c.extended;
    // Return counts as key pad only when extended, while Home, Insert and Next count only when not
    // extended. Numpad digits, Divide and Clear always count, and Separator never does. The side
    // comes from the held left or right key, and the Windows keys from their own codes.
    EXPECT_EQ(get_cef_keyboard_modifiers(c.key, win::pack_key_lparam(flags)), c.expected)
        << "key " << c.key << (c.extended ? " extended" : "");
    for (const key_state& k : c.keys) set_key(k.key, false, false);
  }
}

// ---- mouse ----

TEST_F(osr_window, moves_and_left_and_middle_buttons_reach_the_page_but_not_the_right_button) {
  open_window();
  // Alt is held through every message, so each pressed event carries the alt flag.
  set_key(VK_MENU, true);
  // Client coordinates are used as given, including the negative x. The modifiers are shift from
  // the wparam plus the held alt.
  send(window, WM_MOUSEMOVE, MK_SHIFT, win::pack_point_lparam(-5, 7));
  send(window, WM_LBUTTONDOWN, MK_LBUTTON, win::pack_point_lparam(10, 20));
  send(window, WM_LBUTTONUP, MK_CONTROL, win::pack_point_lparam(11, 21));
  send(window, WM_MBUTTONDOWN, MK_MBUTTON, win::pack_point_lparam(1, 2));
  send(window, WM_MBUTTONUP, 0, win::pack_point_lparam(1, 2));
  // Both right-button messages are expected to produce no click.
  send(window, WM_RBUTTONDOWN, MK_RBUTTON, win::pack_point_lparam(3, 4));
  send(window, WM_RBUTTONUP, 0, win::pack_point_lparam(3, 4));
  // Mouse leave becomes a move at (0, 0) marked as leaving, whatever point the lparam carries. Its
  // flags still come from the wparam and the held alt.
  send(window, WM_MOUSELEAVE, MK_LBUTTON, win::pack_point_lparam(50, 50));

  EXPECT_EQ(browser->host->moves,
            (std::vector<mouse_move>{{{-5, 7, EVENTFLAG_SHIFT_DOWN | EVENTFLAG_ALT_DOWN}, false},
                                     {{0, 0, EVENTFLAG_LEFT_MOUSE_BUTTON | EVENTFLAG_ALT_DOWN}, true}}));
  const uint32_t alt = EVENTFLAG_ALT_DOWN;
  EXPECT_EQ(browser->host->clicks,
            (std::vector<mouse_click>{{{10, 20, EVENTFLAG_LEFT_MOUSE_BUTTON | alt}, MBT_LEFT, false, 1},
                                      {{11, 21, 0}, MBT_LEFT, true, 1},  // releases carry no modifiers
                                      {{1, 2, EVENTFLAG_MIDDLE_MOUSE_BUTTON | alt}, MBT_MIDDLE, false, 1},
                                      {{1, 2, 0}, MBT_MIDDLE, true, 1}}));
  EXPECT_TRUE(debug_has("left button down.\n"));
  EXPECT_TRUE(debug_has("left button up.\n"));
  EXPECT_TRUE(debug_has("mouse leave.\n"));
}

TEST_F(osr_window, the_wheel_scrolls_at_the_client_point_and_sideways_with_shift) {
  open_window();
  // The high word of wparam is the delta and the low word the key bits. The screen point becomes
  // the client point (30, 40), and control in the low word gives the control flag.
  send(window, WM_MOUSEWHEEL, MAKEWPARAM(MK_CONTROL, 120), screen_point_of(30, 40));
  send(window, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-240)), screen_point_of(30, 40));
  // With shift held, the next vertical delta of -120 is sent as a sideways delta of -120. No shift
  // flag is added, because mouse modifiers take shift from the wparam only.
  set_key(VK_SHIFT, true);
  send(window, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), screen_point_of(1, 2));
  EXPECT_EQ(browser->host->wheels, (std::vector<mouse_wheel>{{{30, 40, EVENTFLAG_CONTROL_DOWN}, 0, 120},
                                                            {{30, 40, 0}, 0, -240},
                                                            {{1, 2, 0}, -120, 0}}));
}

TEST_F(osr_window, a_wheel_turned_over_another_window_is_not_forwarded) {
  open_window();
  // The cover window spans client (0, 0) to (50, 50) of the page window. A wheel at client (10,
  // 10) falls under the cover, and one at (-50, 10) lies left of the page window.
  plain_window(L"cover", L"cover", RECT{100, 100, 150, 150});
  send(window, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), screen_point_of(10, 10));   // under the cover
  send(window, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), screen_point_of(-50, 10));  // over no window
  EXPECT_TRUE(browser->host->wheels.empty());
  // At client (60, 60), the point is on the page window itself, so exactly one wheel event is
  // forwarded.
  send(window, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), screen_point_of(60, 60));
  EXPECT_EQ(browser->host->wheels.size(), 1u);
}

TEST_F(osr_window, a_left_release_while_the_window_holds_the_capture_freezes_moves_until_the_move_ends) {
  open_window();
  WINDOWPOS position;
  // Without the capture, a left release does not set freeze_moves.
  send(window, WM_LBUTTONUP, 0, 0);
  EXPECT_FALSE(freeze_moves);

  // When the window holds the capture, a left release gives up the capture and sets freeze_moves,
  // which the fixture clears in TearDown.
  SetCapture(window);
  send(window, WM_LBUTTONUP, 0, 0);
  EXPECT_TRUE(freeze_moves);
  EXPECT_EQ(GetCapture(), nullptr);
  // While moves are frozen, both position messages have no-size and no-move added to whatever
  // flags they carry.
  for (UINT message : {WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED}) {
    position.flags = SWP_NOZORDER;
    send(window, message, 0, reinterpret_cast<LPARAM>(&position));
    EXPECT_EQ(position.flags, SWP_NOZORDER | SWP_NOSIZE | SWP_NOMOVE);
  }

  // WM_EXITSIZEMOVE ends the freeze, after which position flags pass through unchanged.
  send(window, WM_EXITSIZEMOVE);
  EXPECT_FALSE(freeze_moves);
  position.flags = 0;
  send(window, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&position));
  EXPECT_EQ(position.flags, 0u);
}

TEST_F(osr_window, a_release_hands_the_focus_to_the_game_client_unless_debugging) {
  open_window();
  // A plain window with the class and title of the game client, which the release is expected to
  // focus.
  HWND game = plain_window(L"RiotWindowClass", L"League of Legends (TM) Client", RECT{0, 0, 10, 10});
  send(window, WM_RBUTTONUP, 0, 0);
  EXPECT_EQ(GetFocus(), game);
  // The focus change posts WM_KILLFOCUS to the page window. Once pumped, it reaches the host as
  // one focus event with false.
  win::pump_messages();
  EXPECT_EQ(browser->host->focus_events, std::vector<bool>{false});  // the posted WM_KILLFOCUS

  // With web debugging switched on in the config, make_shell rebuilds the shell, and a fresh
  // window is opened under it. A release there leaves the focus on the page window.
  dir.write_file("config/config.ini", "[web]\ndebug=on\n");
  make_shell();
  open_window();
  SetFocus(window);
  send(window, WM_LBUTTONUP, 0, 0);
  EXPECT_EQ(GetFocus(), window);
}

// ---- keys, focus and capture ----

struct key_message_case {
  UINT message;
  cef_key_event_type_t type;
  bool system;
};

TEST_F(osr_window, key_messages_reach_the_page_as_key_events) {
  const key_message_case cases[] = {
      {WM_KEYDOWN, KEYEVENT_RAWKEYDOWN, false}, {WM_SYSKEYDOWN, KEYEVENT_RAWKEYDOWN, true},
      {WM_KEYUP, KEYEVENT_KEYUP, false},        {WM_SYSKEYUP, KEYEVENT_KEYUP, true},
      {WM_CHAR, KEYEVENT_CHAR, false},          {WM_SYSCHAR, KEYEVENT_CHAR, true},
  };
  open_window();
  set_key(VK_SHIFT, true);
  win::key_flags flags;
  // native_key_code is expected to be the whole packed lparam, scan code included.
  flags.scan_code = 0x47;
  const LPARAM lparam = win::pack_key_lparam(flags);
  for (const key_message_case& c : cases) {
    browser->host->keys.clear();
    // VK_HOME is not extended here, so each key event carries the key-pad flag plus shift from the
    // held key, WM_CHAR included.
    send(window, c.message, VK_HOME, lparam);
    ASSERT_EQ(browser->host->keys.size(), 1u) << c.message;
    CefKeyEvent expected;
    expected.type = c.type;
    expected.modifiers = EVENTFLAG_SHIFT_DOWN | EVENTFLAG_IS_KEY_PAD;
    expected.windows_key_code = VK_HOME;
    expected.native_key_code = static_cast<int>(lparam);
    expected.is_system_key = c.system;
    EXPECT_EQ(browser->host->keys[0], expected) << c.message;
  }
}

TEST_F(osr_window, f5_reloads_only_when_enabled_and_the_key_reaches_the_page_either_way) {
  open_window();
  // Before F5 is enabled, the key reaches the page without a reload.
  send(window, WM_KEYDOWN, VK_F5, 1);
  EXPECT_EQ(browser->reloads, 0);
  osr_window_registry_t::instance().set_enable_f5(window, true);
  // Enabling F5 for an unregistered handle is expected to change nothing.
  osr_window_registry_t::instance().set_enable_f5(reinterpret_cast<HWND>(0x7fff), true);  // not registered
  EXPECT_TRUE(osr->f5_enabled);
  send(window, WM_KEYDOWN, VK_F5, 1);
  EXPECT_EQ(browser->reloads, 1);
  // Both F5 presses are forwarded as key events, and the reload happens only on the second.
  ASSERT_EQ(browser->host->keys.size(), 2u);
  EXPECT_EQ(browser->host->keys[1].windows_key_code, VK_F5);
  EXPECT_TRUE(debug_has("key down.\n"));
}

TEST_F(osr_window, f12_opens_the_developer_tools_only_with_web_debug_on) {
  open_window();
  // Without web debugging, F12 opens no developer tools, and the key still reaches the page.
  send(window, WM_KEYDOWN, VK_F12, 1);
  EXPECT_TRUE(browser->host->devtools.empty());
  EXPECT_EQ(browser->host->keys.size(), 1u);

  dir.write_file("config/config.ini", "[web]\ndebug=on\n");
  make_shell();
  // After the shell is rebuilt with debugging on, the new window's F12 opens developer tools
  // parented to it, at default position and size, with the shell's handler as client.
  open_window();
  send(window, WM_KEYDOWN, VK_F12, 1);
  ASSERT_EQ(browser->host->devtools.size(), 1u);
  const CefWindowInfo& info = browser->host->devtools[0].window_info;
  EXPECT_EQ(info.window_name.ToString(), "DevTools");
  EXPECT_EQ(info.parent_window, window);
  EXPECT_EQ(info.style, 0x16CF0000u);
  EXPECT_EQ((std::vector<int>{info.x, info.y, info.width, info.height}), std::vector<int>(4, CW_USEDEFAULT));
  EXPECT_EQ(browser->host->devtools[0].client.get(), static_cast<CefClient*>(&handler()));
  // The key reaches the page once in the new window as well.
  EXPECT_EQ(browser->host->keys.size(), 1u);
}

TEST_F(osr_window, focus_capture_and_size_messages_reach_the_browser) {
  open_window();
  // The count is taken before the messages, because arrival may already have sized the view.
  const int resized = browser->host->resized;
  send(window, WM_SETFOCUS);
  send(window, WM_KILLFOCUS);
  // Both WM_CANCELMODE and WM_CAPTURECHANGED count as a lost capture, giving 2, and WM_SIZE gives
  // one resize.
  send(window, WM_CANCELMODE);
  send(window, WM_CAPTURECHANGED);
  send(window, WM_SIZE);
  EXPECT_EQ(browser->host->focus_events, (std::vector<bool>{true, false}));
  EXPECT_EQ(browser->host->captures_lost, 2);
  EXPECT_EQ(browser->host->resized, resized + 1);
  EXPECT_TRUE(debug_has("set focus\n"));
  EXPECT_TRUE(debug_has("kill focus\n"));
  EXPECT_TRUE(debug_has("wm_cancelmode.\n"));
}

TEST_F(osr_window, messages_before_the_browser_arrives_reach_no_browser) {
  window = create("pop");
  // Every message carries VK_F5 as wparam. Before arrival the object holds no browser, so the
  // pending browser's host records nothing.
  for (UINT message : {WM_SETFOCUS, WM_KEYDOWN, WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_SIZE, WM_CAPTURECHANGED})
    send(window, message, VK_F5, 0);
  auto pending = cef_fake::state().browsers.back();
  EXPECT_TRUE(pending->host->focus_events.empty());
  EXPECT_TRUE(pending->host->keys.empty());
  EXPECT_TRUE(pending->host->clicks.empty());
  EXPECT_TRUE(pending->host->moves.empty());
  EXPECT_EQ(pending->host->resized, 0);
  EXPECT_EQ(pending->host->captures_lost, 0);
}

}  // namespace
}  // namespace zorvik::cef::testing
