// Bitmap printing: black and white, paper length, label placement, jobs and their failures.
#include "app_cashier/print/bitmap_print.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app_cashier/print/tests/print_fixture.h"

namespace print_test {
namespace {

using namespace std::chrono_literals;

// Packs a colour as 0xAARRGGBB with full alpha, so on a little-endian machine its bytes in memory
// run blue, green, red, alpha.
std::uint32_t bgra(int blue, int green, int red) {
  return 0xFF000000u | static_cast<std::uint32_t>(red) << 16 | static_cast<std::uint32_t>(green) << 8 |
         static_cast<std::uint32_t>(blue);
}

TEST(bitmap_print_test, a_pixel_is_white_when_its_mean_is_above_204_and_the_bottom_row_is_white) {
  // The cases put the cut between channel sums of 614 and 615. 205 + 205 + 204 = 614 stays black
  // and 615 turns white. 255 + 255 + 120 = 630 is white even though one channel is dark. The last
  // case has alpha 0 and still counts as white.
  const std::vector<std::pair<std::uint32_t, int>> cases{
      {bgra(205, 205, 204), 0}, {bgra(205, 205, 205), 255}, {bgra(0, 0, 255), 0},
      {bgra(255, 255, 120), 255},  {bgra(0, 0, 0), 0},         {0x00FFFFFF, 255}};
  const int width = static_cast<int>(cases.size());
  std::vector<std::uint32_t> view;
  for (const auto& [pixel, grey] : cases) view.push_back(pixel);
  // The whole second row is black, yet every pixel of it must come out white, because the
  // threshold whitens the bottom row whatever it holds.
  view.insert(view.end(), cases.size(), bgra(0, 0, 0));  // the bottom row: black, with the marker
  const print::grey_image image =
      zorvik::bitmap_print::threshold(reinterpret_cast<const std::uint8_t*>(view.data()), width, 2);
  ASSERT_EQ(image.width(), width);
  ASSERT_EQ(image.height(), 2);
  for (int x = 0; x < width; ++x) {
    EXPECT_EQ(image.pixel(x, 0), cases[x].second) << "case " << x;
    EXPECT_EQ(image.pixel(x, 1), 255) << "bottom row " << x;
  }
}

TEST(bitmap_print_test, the_paper_length_is_the_image_length_at_the_horizontal_resolution_plus_1_mm) {
  // Lengths are in tenths of a millimetre, truncated. 1000 dots at 203 dpi are 1000 × 25.4 / 203 =
  // 125.12 mm, plus 1 mm gives 126.12 mm, or 1261. At 300 dpi it is 84.67 + 1 mm, or 856. A dpi of
  // 0 or −1 gives the 203 dpi result.
  const std::vector<std::tuple<int, int, std::uint32_t>> cases{
      {1000, 203, 1261}, {1000, 0, 1261}, {1000, -1, 1261}, {1000, 300, 856}, {40000, 203, 50059}};
  for (const auto& [height, dpi, length] : cases) {
    EXPECT_EQ(zorvik::bitmap_print::receipt_paper_length(height, dpi), length) << height << " at " << dpi;
  }
}

TEST(bitmap_print_test, a_label_image_is_centred_at_8_dots_per_mm_and_moved_10_dots) {
  // Read as tenths of a millimetre, every case fits. 40 mm is 320 dots, and (320 − 340) / 2 + 10 =
  // 0. For 50 × 40 mm, (400 − 340) / 2 + 10 = 40 and (320 − 260) / 2 + 10 = 40. For 30 × 20 mm the
  // offset is −40 both ways.
  const std::vector<std::tuple<int, int, LONG, LONG>> cases{{400, 300, 0, 0}, {500, 400, 40, 40}, {300, 200, -40, -40}};
  for (const auto& [width, length, x, y] : cases) {
    const POINT at = zorvik::bitmap_print::label_offset(width, length, 340, 260);
    EXPECT_EQ(at.x, x) << width << " x " << length;
    EXPECT_EQ(at.y, y) << width << " x " << length;
  }
}

// Each test gets printer P on the fake spooler.
class bitmap_job_test : public print_manager_test {
 protected:
  void SetUp() override {
    print_manager_test::SetUp();
    add_printer("P");
  }
  // Jobs whose document arrived.
  std::size_t sent_jobs() const {
    // Only jobs whose document was sent are counted, so a job that is created but never sent does
    // not end a wait.
    const auto jobs = spooler.jobs();
    return static_cast<std::size_t>(std::count_if(jobs.begin(), jobs.end(), [](const auto& job) { return job.document_sent; }));
  }
  // Commits one receipt of a view `width` × `height` with a black bar in its top-left quarter
  // and waits for its job.
  print::fake_spooler::recorded_job print_receipt(int width, int height) {
    // Counting before the commit lets the wait tell this job apart from the jobs of earlier loop
    // rounds.
    const std::size_t jobs = sent_jobs();
    EXPECT_TRUE(manager->commit_receipt_task(L"P", width, height, "<p/>", ""));
    EXPECT_TRUE(pump_until([&] { return sent_jobs() > jobs; }));
    return spooler.jobs().back();
  }
};

TEST_F(bitmap_job_test, a_receipt_is_one_page_at_the_top_left_and_lengthens_the_paper_only_when_longer) {
  // The paint blackens the top-left quarter, so pixel (0, 0) must be black and pixel (199, 0),
  // right of the 100-column half, must be white.
  render_automatically([](std::vector<std::uint32_t>& view, int width, int height) {
    for (int y = 0; y < height / 2; ++y)
      for (int x = 0; x < width / 2; ++x) view[static_cast<std::size_t>(y) * width + x] = bgra(0, 0, 0);
  });
  struct length_case {
    int height;
    bool lengthened;
  };
  // The fixture's page is 297 mm: 2373 dots at 203 dpi.
  for (const length_case& c : {length_case{2000, false}, length_case{3000, true}, length_case{30000, true}}) {
    // Against the 2373-dot page, a height of 2000 fits and asks for no media option, while 3000
    // and 30000 each need one.
    SCOPED_TRACE(c.height);
    const auto job = print_receipt(200, c.height);
    ASSERT_EQ(job.pages.size(), 1u);
    const auto& page = job.pages[0];
    ASSERT_EQ(page.images.size(), 1u);
    EXPECT_EQ(page.images[0].x, 0);
    EXPECT_EQ(page.images[0].y, 0);
    EXPECT_EQ(page.images[0].image->pixel(0, 0), 0);
    EXPECT_EQ(page.images[0].image->pixel(199, 0), 255);
    EXPECT_EQ(job.option("media").has_value(), c.lengthened);
    EXPECT_EQ(job.option("print-scaling"), "none");
    // The lengthened page is the image plus the 1 mm margin, about 8 dots at 203 dpi, so it lies
    // within 20 dots above the image height.
    if (c.lengthened) {
      // The whole length: 30000 dots are 3753.7 mm, far beyond 16 bits of tenths.
      EXPECT_GE(page.height, c.height);
      EXPECT_LT(page.height, c.height + 20);
    }
  }
}

TEST_F(bitmap_job_test, a_label_gets_its_paper_and_its_image_near_the_middle) {
  render_automatically();
  // The label cases use the same centring as the label_offset cases, now committed in whole
  // millimetres. The view stays 340 × 260 whatever the paper.
  const std::vector<std::tuple<int, int, int, int>> cases{{40, 30, 0, 0}, {50, 40, 40, 40}, {30, 20, -40, -40}};
  for (const auto& [width_mm, length_mm, x, y] : cases) {
    SCOPED_TRACE(std::to_string(width_mm) + " x " + std::to_string(length_mm));
    const std::size_t jobs = sent_jobs();
    ASSERT_TRUE(manager->commit_label_task(L"P", width_mm, length_mm, "<p/>", ""));
    ASSERT_TRUE(pump_until([&] { return sent_jobs() > jobs; }));
    const auto job = spooler.jobs().back();
    EXPECT_EQ(renderers()[0]->requests().back().width, 340);
    EXPECT_EQ(renderers()[0]->requests().back().height, 260);
    ASSERT_EQ(job.pages.size(), 1u);
    EXPECT_EQ(job.pages[0].images[0].x, x);
    EXPECT_EQ(job.pages[0].images[0].y, y);
    EXPECT_EQ(job.option("media"), "Custom." + std::to_string(width_mm) + "x" + std::to_string(length_mm) + "mm");
  }
}

// Each document's title carries the id of the last job sent, and the first document carries 0.
TEST_F(bitmap_job_test, documents_carry_the_previous_job_id_and_a_failed_send_cancels_its_job) {
  render_automatically();
  const auto first = print_receipt(100, 50);
  EXPECT_EQ(first.title, "invoice_0");
  spooler.fail_next_send("printer on fire");
  ASSERT_TRUE(manager->commit_receipt_task(L"P", 100, 50, "<p/>", ""));
  // The bracketed number is the task id, so the second task of this run is 1.
  ASSERT_TRUE(pump_until([&] { return has_line("[error] post actual data[1] to dc failed: printer on fire."); }));
  const auto failed = spooler.jobs().back();
  EXPECT_EQ(failed.title, "invoice_" + std::to_string(first.id));
  EXPECT_EQ(spooler.cancelled_job_ids(), std::vector<int>{failed.id});
  const auto next = print_receipt(100, 50);
  // The failed, cancelled job does not become the last job, so the third document again carries
  // the first job's id.
  EXPECT_EQ(next.title, "invoice_" + std::to_string(first.id)) << "the failed job is not the last one";
  EXPECT_TRUE(has_line("[info] post actual data[2] to dc finish."));
}

// When the job cannot be created, the failure is logged under the task id and no job is left on
// the spooler.
TEST_F(bitmap_job_test, a_refused_job_or_printer_context_is_logged_and_the_task_dropped) {
  spooler.fail_next_create("no room");
  render_automatically();
  ASSERT_TRUE(manager->commit_receipt_task(L"P", 100, 50, "<p/>", ""));
  ASSERT_TRUE(pump_until([&] { return has_line("[error] post actual data[0] to dc failed: no room."); }));
  EXPECT_TRUE(spooler.jobs().empty());
}

TEST_F(bitmap_job_test, a_printer_gone_before_printing_logs_the_failed_context) {
  ASSERT_TRUE(manager->commit_receipt_task(L"P", 100, 50, "<p/>", ""));
  // Nothing renders automatically here. The test waits for the load, removes the printer, and then
  // delivers render 0 itself, so the printer goes missing only at print time.
  ASSERT_TRUE(pump_until([&] { return !renderers().empty() && !renderers()[0]->requests().empty(); }));
  spooler.remove_printer("P");
  renderers()[0]->deliver(0, 100, 50);
  ASSERT_TRUE(pump_until([&] { return has_line("[error] create dc failed, error=1801."); }));
  EXPECT_TRUE(spooler.jobs().empty());
  // A failed print still finishes the task and deletes its page file. The pump waits because the
  // worker may do this after writing the log line.
  ASSERT_TRUE(pump_until([&] { return !std::filesystem::exists(folder.file("invoice/P/P_000000.html")); }));
}

TEST_F(bitmap_job_test, debug_image_saves_the_printed_picture_beside_the_page) {
  // The config must be written before the first commit, because that commit makes the queue.
  set_printer_config("debug_image=on");
  // Every third pixel of the top row is painted black, so the saved PNG must be black at x = 0 and
  // white at x = 1. It is named after task 0, beside that task's HTML page.
  render_automatically([](std::vector<std::uint32_t>& view, int width, int) {
    for (int x = 0; x < width; x += 3) view[x] = bgra(0, 0, 0);
  });
  const auto job = print_receipt(90, 40);
  const print::grey_image saved = print::grey_image::load_png(folder.file("invoice/P/P_000000.png"));
  const print::grey_image& printed = *job.pages[0].images[0].image;
  ASSERT_EQ(saved.width(), printed.width());
  ASSERT_EQ(saved.height(), printed.height());
  for (int y = 0; y < saved.height(); ++y)
    for (int x = 0; x < saved.width(); ++x) ASSERT_EQ(saved.pixel(x, y), printed.pixel(x, y)) << x << "," << y;
  EXPECT_EQ(saved.pixel(0, 0), 0);
  EXPECT_EQ(saved.pixel(1, 0), 255);
}

}  // namespace
}  // namespace print_test
