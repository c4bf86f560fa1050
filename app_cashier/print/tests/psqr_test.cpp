// The off-screen page renderer on the fake engine: which frames it delivers, which callbacks
// belong to which render, pop-ups and the print browser count.
#include "app_cashier/print/psqr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "cpp_lib/framework/cef/browser_counters.h"
#include "platform/cef/fake/cef_fake.h"

namespace {

using cef_fake::fake_browser;

// Drives the off-screen renderer against the fake engine. The fake records what the renderer does
// to its browser, and lets each test fire load starts, load ends, failures, paints and pop-up
// requests by hand; run_pending runs the queued GUI-thread work. The fixture initialises the
// renderer with callbacks that append to `delivered` and `failed`, runs the pending creation and
// takes the newest fake browser. Frames are ARGB words filled with page_pixel whose bottom-right
// word varies by test, and table tests call restart so each case gets a fresh engine and renderer.
constexpr uint32_t red = 0xFFFF0000;
constexpr uint32_t grey = 0xFFDCDCDC;
constexpr uint32_t page_pixel = 0xFF112233;

// The data of one delivery callback, with the pixels copied so they can be compared after the
// callback returns.
struct delivery {
  int32_t task_id;
  int width;
  int height;
  std::vector<uint32_t> pixels;
};
struct failure {
  int32_t task_id;
  int error_code;
  // Defaulted equality lets whole failure lists be compared with EXPECT_EQ.
  friend bool operator==(const failure&, const failure&) = default;
};

// A frame of the page's colour whose bottom-right pixel is `corner`.
std::vector<uint32_t> frame_with_corner(int width, int height, uint32_t corner) {
  // Holds width * height words of page_pixel with the last one replaced: for 4 x 3 that is 12
  // words, the twelfth being corner.
  std::vector<uint32_t> frame(static_cast<size_t>(width) * height, page_pixel);
  frame.back() = corner;
  return frame;
}

class renderer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake is reset before initialising, so no browser or queued task of an earlier test
    // remains. The count is zeroed so a test reads only the browsers it made.
    cef_fake::reset();
    ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), nullptr, nullptr));
    saved_count = zorvik::cef::print_browser_count;
    zorvik::cef::print_browser_count = 0;
  }
  void TearDown() override {
    // The renderer is destroyed before the fake's state is cleared.
    psqr.reset();
    cef_fake::reset();
    zorvik::cef::print_browser_count = saved_count;
  }

  // A new engine and renderer, for the next case of a table.
  void restart() {
    // Tears down and sets up again in place, then builds a fresh renderer and clears the records,
    // so every table case starts from nothing.
    TearDown();
    SetUp();
    psqr.emplace();
    delivered.clear();
    failed.clear();
  }
  // A renderer whose browser exists.
  void create() {
    ASSERT_TRUE(psqr->init(
        [this](int32_t id, const uint8_t* pixels, int width, int height) {
          // Copies width * height words of 4 bytes each out of the callback's buffer.
          std::vector<uint32_t> copy(static_cast<size_t>(width) * height);
          std::memcpy(copy.data(), pixels, copy.size() * 4);
          delivered.push_back({id, width, height, std::move(copy)});
        },
        [this](int32_t id, int code) { failed.push_back({id, code}); }));
    // Browser creation is queued; running the pending work creates the browser, after which
    // created() must hold.
    cef_fake::run_pending();
    ASSERT_TRUE(psqr->created());
    // The fake was reset in SetUp, so the newest browser is this renderer's.
    browser = cef_fake::state().browsers.back();
  }
  // Asks for a render and lets the GUI thread take the request.
  void load(int32_t task_id, int width, int height) {
    // Every load uses the same page path; the tests vary only the task id and the view size.
    ASSERT_TRUE(psqr->load(task_id, L"/run/invoice/P1/P1_000007.html", width, height));
    cef_fake::run_pending();
  }
  // The main frame loads the requested page to its end; the view is shown.
  void load_to_end() {
    cef_fake::start_load(browser, browser->main_frame);
    cef_fake::end_load(browser, browser->main_frame);
  }
  void paint(int width, int height, uint32_t corner) {
    cef_fake::paint_frame(browser, frame_with_corner(width, height, corner), width, height);
  }

  // Held in an optional so restart can destroy it and build another in place.
  std::optional<zorvik::psqr_t> psqr{std::in_place};
  CefRefPtr<fake_browser> browser;
  std::vector<delivery> delivered;
  std::vector<failure> failed;
  int32_t saved_count = 0;
};

TEST_F(renderer, the_browser_is_windowless_and_hidden_until_a_page_is_rendered) {
  create();
  EXPECT_TRUE(browser->host->IsWindowRenderingDisabled());
  EXPECT_TRUE(browser->host->hidden);
  EXPECT_FALSE(browser->window_info.transparent_painting_enabled);
}

TEST_F(renderer, a_load_sizes_the_view_hides_it_and_loads_the_page_as_an_encoded_file_address) {
  create();
  // The path has a space, a hash, a percent sign and CJK. In the file address each is
  // percent-encoded, the CJK characters as their UTF-8 bytes.
  ASSERT_TRUE(psqr->load(3, L"/run/my shop#2/50%/收据.html", 576, 800));
  EXPECT_TRUE(browser->main_frame->loaded_urls.empty()) << "the request waits for the GUI thread";
  cef_fake::run_pending();
  EXPECT_EQ(browser->host->view_rect.width, 576);
  EXPECT_EQ(browser->host->view_rect.height, 800);
  EXPECT_TRUE(browser->host->hidden);
  ASSERT_EQ(browser->main_frame->loaded_urls.size(), 1u);
  EXPECT_EQ(browser->main_frame->loaded_urls[0], "file:///run/my%20shop%232/50%25/%E6%94%B6%E6%8D%AE.html");
  load_to_end();
  EXPECT_FALSE(browser->host->hidden) << "shown at the main frame's load end";
}

TEST_F(renderer, delivers_the_first_full_view_with_a_marker_in_its_bottom_right_pixel) {
  struct paint_step {
    int width, height;
    uint32_t corner;
  };
  struct delivery_case {
    const char* name;
    bool load_ends_first;
    std::vector<paint_step> paints;
    std::optional<uint32_t> delivered_corner;
  };
  // Delivery happens only after the main frame's load end, and only for a frame of the requested 4
  // x 3 size with a red or grey corner. Only the first such frame is delivered.
  const std::vector<delivery_case> cases = {
      {"red corner", true, {{4, 3, red}}, red},
      {"grey corner", true, {{4, 3, grey}}, grey},
      {"other corner", true, {{4, 3, 0xFFFF0001}, {4, 3, 0xFF000000}}, std::nullopt},
      {"size mismatch", true, {{5, 3, red}, {4, 2, red}}, std::nullopt},
      {"paint before load end", false, {{4, 3, red}}, std::nullopt},
      {"paint after delivery", true, {{4, 3, red}, {4, 3, grey}}, red},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    create();
    load(9, 4, 3);
    cef_fake::start_load(browser, browser->main_frame);
    if (c.load_ends_first) cef_fake::end_load(browser, browser->main_frame);
    browser->host->hidden = false;  // the engine paints; the renderer decides
    std::vector<std::vector<uint32_t>> frames;
    for (const auto& p : c.paints) {
      frames.push_back(frame_with_corner(p.width, p.height, p.corner));
      cef_fake::paint_frame(browser, frames.back(), p.width, p.height);
    }
    // The renderer must not alter the engine's frames, so each frame is compared with a freshly
    // built copy.
    for (size_t i = 0; i < frames.size(); ++i)
      EXPECT_EQ(frames[i], frame_with_corner(c.paints[i].width, c.paints[i].height, c.paints[i].corner))
          << "the engine's buffer is never written";
    if (c.delivered_corner) {
      ASSERT_EQ(delivered.size(), 1u);
      EXPECT_EQ(delivered[0].task_id, 9);
      EXPECT_EQ(delivered[0].width, 4);
      EXPECT_EQ(delivered[0].height, 3);
      EXPECT_EQ(delivered[0].pixels, frame_with_corner(4, 3, *c.delivered_corner));
      EXPECT_TRUE(browser->host->hidden) << "no frames after the delivery";
    } else {
      EXPECT_TRUE(delivered.empty());
    }
    EXPECT_TRUE(failed.empty());
  }
}

TEST_F(renderer, only_main_frame_loads_let_a_view_be_delivered_and_delivered_again) {
  create();
  load(4, 4, 3);
  // A sub-frame with id 5, whose load events must not count as the page's.
  CefRefPtr<cef_fake::fake_frame> sub = browser->add_frame(5, "file:///run/ad.html", "file://");
  cef_fake::start_load(browser, browser->main_frame);
  cef_fake::end_load(browser, sub);
  browser->host->hidden = false;
  paint(4, 3, red);
  EXPECT_TRUE(delivered.empty()) << "a sub-frame's load end does not finish the page";
  // Once the main frame ends its load, the same red frame is delivered.
  cef_fake::end_load(browser, browser->main_frame);
  paint(4, 3, red);
  ASSERT_EQ(delivered.size(), 1u);
  cef_fake::start_load(browser, sub);
  cef_fake::end_load(browser, sub);
  browser->host->hidden = false;
  paint(4, 3, red);
  EXPECT_EQ(delivered.size(), 1u) << "a sub-frame's load does not start a second delivery";
}

TEST_F(renderer, callbacks_carry_the_task_of_their_render_and_the_previous_pages_events_are_not_the_next_ones) {
  create();
  load(1, 4, 3);
  load_to_end();
  paint(4, 3, red);
  // Task 2 is requested after task 1 was delivered.
  load(2, 4, 3);
  // The previous page's late events arrive before the new page starts.
  cef_fake::end_load(browser, browser->main_frame);
  cef_fake::fail_load(browser, browser->main_frame, ERR_ABORTED);
  browser->host->hidden = false;
  // A red frame painted between the late events and the new page's load is not delivered for task
  // 2.
  paint(4, 3, red);
  load_to_end();
  // Only after task 2's own load end is a frame delivered, the grey one.
  paint(4, 3, grey);
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].task_id, 1);
  EXPECT_EQ(delivered[1].task_id, 2);
  EXPECT_EQ(delivered[1].pixels.back(), grey);
  EXPECT_TRUE(failed.empty());
}

TEST_F(renderer, an_error_of_any_frame_ends_the_render_with_one_error_callback) {
  for (const bool main_frame_fails : {true, false}) {
    SCOPED_TRACE(main_frame_fails ? "main frame" : "sub-frame");
    restart();
    create();
    load(6, 4, 3);
    CefRefPtr<cef_fake::fake_frame> sub = browser->add_frame(5, "file:///run/missing.png", "file://");
    cef_fake::start_load(browser, browser->main_frame);
    // The first error, code -6, from either frame ends the render; the abort, the load end and the
    // paint that follow add nothing.
    cef_fake::fail_load(browser, main_frame_fails ? browser->main_frame : sub, -6);
    cef_fake::fail_load(browser, sub, ERR_ABORTED);
    cef_fake::end_load(browser, browser->main_frame);
    browser->host->hidden = false;
    paint(4, 3, red);
    EXPECT_EQ(failed, (std::vector<failure>{{6, -6}}));
    EXPECT_TRUE(delivered.empty());
  }
}

TEST_F(renderer, a_view_the_engine_cannot_paint_is_a_render_error_at_once) {
  struct size_case {
    int width, height;
    bool accepted;
  };
  // 32767 x 1024 is accepted, yet 8193 x 4096, with both sides under 32768, is refused; their
  // areas are 33,553,408 and 33,558,528 pixels. A side of 32768, a height of 40000, and zero or
  // negative widths are refused as well.
  const std::vector<size_case> cases = {
      {576, 800, true},    {32767, 1024, true}, {32768, 1, false}, {1, 32768, false},
      {8193, 4096, false}, {576, 40000, false}, {0, 40, false},    {-20, 40, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    restart();
    create();
    load(11, c.width, c.height);
    EXPECT_EQ(browser->main_frame->loaded_urls.size(), c.accepted ? 1u : 0u);
    if (c.accepted) {
      EXPECT_TRUE(failed.empty());
      EXPECT_EQ(browser->host->view_rect.height, c.height);
    } else {
      // A refused size fails at once with ERR_FAILED and loads nothing, and the new browser's view
      // height stays 0.
      EXPECT_EQ(failed, (std::vector<failure>{{11, ERR_FAILED}}));
      EXPECT_EQ(browser->host->view_rect.height, 0) << "the view keeps its size";
    }
  }
}

TEST_F(renderer, nothing_is_loaded_before_the_browser_exists_or_after_it_is_closed) {
  // With empty callbacks and the creation still queued, the browser does not exist yet, so load
  // refuses.
  ASSERT_TRUE(psqr->init({}, {}));
  EXPECT_FALSE(psqr->created());
  EXPECT_FALSE(psqr->load(1, L"/run/a.html", 4, 3));
  cef_fake::run_pending();
  browser = cef_fake::state().browsers.back();
  EXPECT_TRUE(browser->main_frame->loaded_urls.empty());
  // After close the renderer reports no browser and refuses loads again; the fake records one
  // close request, with its flag true.
  psqr->close();
  EXPECT_FALSE(psqr->created());
  EXPECT_FALSE(psqr->load(2, L"/run/a.html", 4, 3));
  EXPECT_EQ(browser->host->close_requests, std::vector<bool>{true});
}

TEST_F(renderer, a_page_that_opens_a_window_loads_it_in_the_same_browser) {
  create();
  load(2, 4, 3);
  struct popup_case {
    cef_window_open_disposition_t disposition;
    bool loads;
  };
  // Dispositions that open a tab, a pop-up or a window load their address into the main frame; the
  // current-tab and save-to-disk dispositions load nothing.
  const std::vector<popup_case> cases = {
      {WOD_NEW_FOREGROUND_TAB, true}, {WOD_NEW_BACKGROUND_TAB, true}, {WOD_NEW_POPUP, true},
      {WOD_NEW_WINDOW, true},         {WOD_CURRENT_TAB, false},       {WOD_SAVE_TO_DISK, false},
  };
  for (const auto& c : cases) {
    browser->main_frame->loaded_urls.clear();
    EXPECT_TRUE(cef_fake::request_popup(browser, browser->main_frame, "file:///run/next.html", c.disposition))
        << "no pop-up browser, disposition " << c.disposition;
    EXPECT_EQ(browser->main_frame->loaded_urls, c.loads ? std::vector<std::string>{"file:///run/next.html"}
                                                        : std::vector<std::string>{})
        << "disposition " << c.disposition;
  }
  // No second browser is made, and the print browser count stays 1.
  EXPECT_EQ(cef_fake::state().browsers.size(), 1u);
  EXPECT_EQ(zorvik::cef::print_browser_count, 1);
}

TEST_F(renderer, each_print_browser_requested_counts_once_and_a_refused_one_not_at_all) {
  create();
  zorvik::psqr_t second;
  // The second renderer is counted at init even though its creation has not run yet. A refused
  // creation leaves the count at 2.
  EXPECT_TRUE(second.init({}, {}));
  EXPECT_EQ(zorvik::cef::print_browser_count, 2);
  cef_fake::state().refuse_creation = true;
  zorvik::psqr_t refused;
  EXPECT_FALSE(refused.init({}, {}));
  EXPECT_EQ(zorvik::cef::print_browser_count, 2);
  cef_fake::run_pending();
}

}  // namespace
