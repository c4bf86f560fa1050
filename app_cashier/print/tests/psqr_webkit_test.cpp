// The off-screen page renderer on WebKitGTK under X: page files in awkward folders, the
// delivered view's pixels, renders one after another in one browser, and failures.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app_cashier/print/psqr.h"
#include "cpp_lib/framework/cef/app.h"
#include "cpp_lib/framework/cef/browser_counters.h"
#include "cpp_lib/framework/text_convert.h"
#include "platform/cef/cef_app.h"
#include "tests/support/gui_thread_fixture.h"

namespace {

using namespace std::chrono_literals;

// Renders real page files through the renderer on WebKitGTK, pumping the GUI thread until the
// expected number of delivery and failure callbacks arrive. Pages come from print_page, which ends
// each page with a 15 x 1 red marker fixed to the view's bottom right. Pixels are read as ARGB
// words from the delivered copy. Each test has one renderer, which exists once SetUp ends and is
// closed before CefShutdown, so a test's several loads run one after another in the same browser.
constexpr uint32_t black = 0xFF000000;
constexpr uint32_t white = 0xFFFFFFFF;
constexpr uint32_t red = 0xFFFF0000;

struct delivery {
  int32_t task_id;
  int width, height;
  std::vector<uint32_t> pixels;
  // Pixels are row-major: (x, y) is word y * width + x, so (575, 799) of a 576 x 800 view is the
  // last word.
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
struct failure {
  int32_t task_id;
  int error_code;
};

// A print page as the manager writes it: the fragment, then the red marker at the bottom right.
std::string print_page(const std::string& fragment, const std::string& body_style = "") {
  // Zero margin and a white background make the fragment's absolute positions view pixels and
  // leave everything else white.
  return "<!doctype html><html><head><meta charset=\"utf-8\"></head><body style=\"margin:0;background:#fff;" +
         body_style + "\">" + fragment +
         "<div style=\"position:fixed;right:0;bottom:0;width:15px;height:1px;background:#f00\"></div></body></html>";
}

// A black bar 200 x 20 at (30, 40), CJK text below it, and a page call whose answer would
// paint a green square at the top left.
const std::string receipt_fragment =
    "<div style=\"position:absolute;left:30px;top:40px;width:200px;height:20px;background:#000\"></div>"
    "<p style=\"position:absolute;top:80px\">收银小票 合计 ¥12.50</p>"
    "<script>function answered(){document.body.insertAdjacentHTML('beforeend',"
    "'<div style=\"position:fixed;left:0;top:0;width:10px;height:10px;background:#0f0\"></div>');}"
    "window.ExcuteCpp('enumate_printers', '', 'answered');</script>";

class webkit_renderer : public test_support::gui_thread_test {
 protected:
  webkit_renderer() : gui_thread_test(win::gui_backend::gtk) {}

  void SetUp() override {
    gui_thread_test::SetUp();
    saved_count = zorvik::cef::print_browser_count;
    zorvik::cef::print_browser_count = 0;
    ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), new zorvik::cef::app_t(), nullptr));
    // The count was zeroed, so after this init a test reads 1.
    ASSERT_TRUE(psqr.init(
        [this](int32_t id, const uint8_t* pixels, int width, int height) {
          std::vector<uint32_t> copy(static_cast<size_t>(width) * height);
          std::memcpy(copy.data(), pixels, copy.size() * 4);
          delivered.push_back({id, width, height, std::move(copy)});
        },
        [this](int32_t id, int code) { failed.push_back({id, code}); }));
    // SetUp waits until the browser exists, so the first load of a test is not refused.
    ASSERT_TRUE(pump_until([&] { return psqr.created(); }));
  }
  void TearDown() override {
    // The browser is closed before the engine shuts down.
    psqr.close();
    CefShutdown();
    zorvik::cef::print_browser_count = saved_count;
    gui_thread_test::TearDown();
  }

  std::wstring write_page(const std::string& relative, const std::string& html) {
    folder.write_file(relative, html);
    return utf8_to_wstring(folder.file(relative).string());
  }
  bool rendered(size_t callbacks) {
    // Counts both kinds of callback, since a render ends in one or the other.
    return pump_until([&] { return delivered.size() + failed.size() >= callbacks; });
  }

  int32_t saved_count = 0;
  zorvik::psqr_t psqr;
  std::vector<delivery> delivered;
  std::vector<failure> failed;
};

TEST_F(webkit_renderer, renders_a_page_file_from_a_folder_with_a_space_a_hash_a_percent_and_cjk) {
  EXPECT_EQ(zorvik::cef::print_browser_count, 1);
  const auto page = write_page("my shop #1/50%/收据/P1_000000.html", print_page(receipt_fragment));
  ASSERT_TRUE(psqr.load(5, page, 576, 800));
  ASSERT_TRUE(rendered(1));
  ASSERT_EQ(delivered.size(), 1u) << (failed.empty() ? 0 : failed[0].error_code);
  const delivery& view = delivered[0];
  EXPECT_EQ(view.task_id, 5);
  ASSERT_EQ(view.width, 576);
  ASSERT_EQ(view.height, 800);
  EXPECT_EQ(view.at(575, 799), red);
  // The bar covers columns 30 to 229 and rows 40 to 59: its corners and centre are black, and the
  // pixels just outside each side are white.
  for (const auto& [x, y] : {std::pair{30, 40}, {229, 59}, {130, 50}}) EXPECT_EQ(view.at(x, y), black) << x << "," << y;
  for (const auto& [x, y] : {std::pair{29, 40}, {230, 50}, {130, 39}, {130, 60}}) EXPECT_EQ(view.at(x, y), white) << x << "," << y;
  EXPECT_EQ(view.at(5, 5), white) << "a print page's page call is never answered";
  // A further 600 ms of pumping would catch a late second delivery.
  pump_until([] { return false; }, 600ms);
  EXPECT_EQ(delivered.size(), 1u) << "one delivery per render";
}

TEST_F(webkit_renderer, renders_one_page_after_another_in_the_same_browser_cutting_a_taller_page) {
  const auto first = write_page("invoice/P1/P1_000001.html", print_page("<p>first</p>"));
  const auto tall = write_page("invoice/P1/P1_000002.html",
                               print_page("<div style=\"height:3000px;background:#000\"></div>"));
  ASSERT_TRUE(psqr.load(1, first, 300, 200));
  ASSERT_TRUE(rendered(1));
  // The second load reuses the browser with a different view size.
  ASSERT_TRUE(psqr.load(2, tall, 340, 260));
  ASSERT_TRUE(rendered(2));
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1].task_id, 2);
  EXPECT_EQ(delivered[1].width, 340);
  EXPECT_EQ(delivered[1].height, 260);
  // The tall black block fills the view from its top left, and the fixed marker still lands at
  // (339, 259).
  EXPECT_EQ(delivered[1].at(0, 0), black);
  EXPECT_EQ(delivered[1].at(339, 259), red) << "cut at the view, not scaled";
  EXPECT_EQ(zorvik::cef::print_browser_count, 1);
}

TEST_F(webkit_renderer, a_missing_page_and_a_view_the_engine_cannot_paint_are_render_errors) {
  // No file is written at this path, so the render fails with a negative engine code.
  ASSERT_TRUE(psqr.load(7, utf8_to_wstring(folder.file("invoice/P1/P1_000404.html").string()), 300, 200));
  ASSERT_TRUE(rendered(1));
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].task_id, 7);
  EXPECT_LT(failed[0].error_code, 0);
  // An existing page in a 576 x 40000 view still fails, because the view is too tall to paint;
  // neither failure leaves a delivery.
  ASSERT_TRUE(psqr.load(8, write_page("invoice/P1/P1_000008.html", print_page("")), 576, 40000));
  ASSERT_TRUE(rendered(2));
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[1].task_id, 8);
  EXPECT_TRUE(delivered.empty());
}

}  // namespace
