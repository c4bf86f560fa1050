// Printing end to end: the printer page calls, the print manager and its queues, the off-screen
// renderer on WebKitGTK under X, and a print server of the test's own (a private cupsd whose
// file-device queues write each job's PDF to a file the test reads).
#include <gtest/gtest.h>
#include <cups/ipp.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "app_cashier/print/invoice_manager.h"
#include "app_cashier/print/printer_page_calls.h"
#include "app_cashier/print/tests/failure_window.h"
#include "cpp_lib/framework/cef/app.h"
#include "cpp_lib/framework/cef/browser_counters.h"
#include "cpp_lib/framework/sys_util_config.h"
#include "cpp_lib/framework/text_convert.h"
#include "platform/cef/cef_app.h"
#include "platform/print/spooler.h"
#include "tests/support/gui_thread_fixture.h"
#include "tests/support/printed_output.h"
#include "tests/support/test_print_server.h"

namespace {

using namespace std::chrono_literals;
using test_support::test_print_server;

using print_test::failure_notice;

// Drives printing end to end. Each test writes the printer section of config.ini, adds queues to
// the suite's print server and commits receipts or labels through the page calls. It then pumps
// the GUI thread until the server reports completed jobs, and reads the resulting PDF, its first
// image or a 203 dpi raster of it. One server lasts the whole suite, while the engine, the failure
// window and the manager's start and stop are redone for every test. Failure notices collect in
// `notices`, and every test adds its queues under names of its own. Pixel checks use half-open
// rectangles of grey values, 0 for black and 255 for white.
constexpr uint8_t black = 0;
constexpr uint8_t white = 255;

// A receipt fragment: CJK text and a black bar at (left, top), 300 x 40 pixels.
std::string receipt_fragment(int left, int top) {
  // Only left and top vary. The text flows normally while the bar is absolutely placed, so the
  // bar's pixels are expected from (left, top) to (left + 300, top + 40).
  return "<p style=\"font-size:24px\">收银小票 合计 ¥12.50</p><div style=\"position:absolute;left:" +
         std::to_string(left) + "px;top:" + std::to_string(top) +
         "px;width:300px;height:40px;background:#000\"></div>";
}

// Builds the JSON argument of a commit call: printer name, HTML code, addon, w and h. As the
// helpers below pass them, w and h are pixels for receipts and millimetres for labels.
std::string commit_params(const std::string& printer, const std::string& code, const std::string& addon, int w,
                          int h) {
  Json::Value request;
  request["name"] = printer;
  request["code"] = code;
  request["addon"] = addon;
  request["w"] = w;
  request["h"] = h;
  return Json::writeString(Json::StreamWriterBuilder(), request);
}

// Whether every pixel of the rectangle has the value.
bool all_pixels(const print::grey_image& image, int left, int top, int right, int bottom, uint8_t value) {
  // Covers rows top to bottom - 1 and columns left to right - 1, a half-open rectangle. An empty
  // rectangle yields true, and the first differing pixel stops the scan.
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x)
      if (image.pixel(x, y) != value) return false;
  return true;
}

// The part of `page` at (x, y) of the picture's size equals the picture (cut at the page's
// edges), and the rest is white.
bool page_shows(const print::grey_image& page, const print::grey_image& picture, int x, int y) {
  // Walks every page pixel and maps it back into picture coordinates, so picture parts lying
  // beyond the page are never looked at. With x = y = 0 and a 576 x 800 picture on a longer page,
  // every row from 800 down must be white.
  for (int row = 0; row < page.height(); ++row)
    for (int column = 0; column < page.width(); ++column) {
      const int px = column - x, py = row - y;
      const bool inside = px >= 0 && py >= 0 && px < picture.width() && py < picture.height();
      if (page.pixel(column, row) != (inside ? picture.pixel(px, py) : white)) return false;
    }
  return true;
}

class printing : public test_support::gui_thread_test {
 protected:
  printing() : gui_thread_test(win::gui_backend::gtk) {}

  // Runs once for the suite: the server starts before any test, and the print module is pointed at
  // its socket.
  static void SetUpTestSuite() {
    server.start();
    print::set_print_server(server->socket_path());
  }
  static void TearDownTestSuite() {
    // Clears the server path before stopping, the reverse of SetUpTestSuite.
    print::set_print_server("");
    server.stop();
  }

  void SetUp() override {
    gui_thread_test::SetUp();
    // A server that failed to start fails every test, and the message names the log folder.
    ASSERT_TRUE(server->started()) << "cupsd did not start; see " << server->folder() / "log";
    // The print browser count is saved before the engine starts and restored after CefShutdown, so
    // a test's browsers do not leak into the next test's count.
    saved_count = zorvik::cef::print_browser_count;
    ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), new zorvik::cef::app_t(), nullptr));
    // The failure window is opened and handed to the manager before start, so notices of the very
    // first job reach `notices`.
    main_window = print_test::open_failure_window(notices);
    ASSERT_NE(main_window, nullptr);
    manager->set_main_window(main_window);
    manager->start();
  }
  void TearDown() override {
    // Teardown runs in reverse order: the manager stops before its window is cleared and the
    // engine is shut down.
    manager->stop();
    manager->set_main_window(nullptr);
    CefShutdown();
    zorvik::cef::print_browser_count = saved_count;
    print_test::close_failure_window(main_window);
    gui_thread_test::TearDown();
  }

  // Overwrites the whole file, so a test sees only its own printer keys, such as debug_image=on.
  void set_printer_config(const std::string& lines) { folder.write_file("config/config.ini", "[printer]\n" + lines + "\n"); }

  // A receipt of 576 x 800 pixels (80 mm at 203 dpi) with the bar at (left, top).
  void commit_receipt(const std::string& printer, int left, int top, const std::string& addon = "",
                      int height = 800) {
    // The commit's w and h are 20 and 40 less than the receipt size. The default height of 800
    // therefore sends h = 760, and the tests expect a 576 x 800 picture back.
    zorvik::printer_receipt_commit(*manager, log, commit_params(printer, receipt_fragment(left, top), addon, 556, height - 40));
  }
  void commit_label(const std::string& printer, int width_mm, int height_mm) {
    // Labels pass their paper size in millimetres as w and h; the content is a 20-pixel black box
    // at the view's top left.
    const std::string box = "<div style=\"position:absolute;left:0;top:0;width:20px;height:20px;background:#000\"></div>";
    zorvik::printer_label_commit(*manager, log, commit_params(printer, box, "", width_mm, height_mm));
  }

  // Pumps the GUI thread (the renderer paints there) until the queue holds `count` completed jobs.
  bool printed(const std::string& queue, size_t count, std::chrono::milliseconds limit = 60s) {
    // Counts only completed jobs on the server, so held or pending jobs do not count. With the
    // default limit a test waits up to 60 s.
    return pump_until([&] { return test_support::completed_jobs(*server, queue) >= count; }, limit);
  }
  // Pumps the GUI thread for a while, so that whatever would happen has happened.
  void settle(std::chrono::milliseconds time = 1500ms) {
    // The predicate never holds, so this always pumps for the whole time.
    pump_until([] { return false; }, time);
  }
  std::filesystem::path task_file(const std::string& folder_name, int id, const std::string& extension) {
    char name[64];
    // Ids are zero-padded to six digits: id 0 of queue receipt gives
    // invoice/receipt/receipt_000000 followed by the extension.
    std::snprintf(name, sizeof name, "_%06d", id);
    return folder.file("invoice/" + folder_name + "/" + folder_name + name + extension);
  }

  // One server shared by every test of the suite, started in SetUpTestSuite.
  static inline test_support::suite_print_server server;
  // A single manager instance serves all tests; SetUp starts it and TearDown stops it.
  invoice_manager_t* const manager = invoice_manager_t::instance();
  // Discards every log line.
  logger::log_callback_t log = [](logger::level_t, const std::string&) {};
  HWND main_window = nullptr;
  std::vector<failure_notice> notices;
  int32_t saved_count = 0;
};

TEST_F(printing, a_receipt_prints_as_one_lossless_page_of_the_queues_paper) {
  // With debug_image=on the manager keeps each task's picture as a PNG, which is read back below
  // by task id.
  set_printer_config("debug_image=on");
  ASSERT_TRUE(server->add_queue("receipt"));
  commit_receipt("receipt", 100, 200, "first");
  ASSERT_TRUE(printed("receipt", 1));
  const auto output = server->output_file("receipt");
  const auto pdf = test_support::read_pdf(*server, output);
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf->pages, 1);
  EXPECT_NEAR(pdf->width_mm, 80, 0.2);
  EXPECT_NEAR(pdf->height_mm, 297, 0.2) << "the queue's page length";
  EXPECT_EQ(pdf->image_colour, "gray") << "no colour: no red";
  EXPECT_EQ(pdf->image_bits, 1);

  // The picture is 576 wide for 80 mm at 203 dpi, and 800 high from the commit's 760 plus 40.
  const print::grey_image debug = print::grey_image::load_png(task_file("receipt", 0, ".png"));
  ASSERT_EQ(debug.width(), 576);
  ASSERT_EQ(debug.height(), 800);
  const print::grey_image page = test_support::first_image(*server, output);
  ASSERT_FALSE(page.empty());
  // The page image must equal the picture at the origin, and the rest of the 297 mm page must be
  // white.
  EXPECT_TRUE(page_shows(page, debug, 0, 0)) << "the debug picture, pixel for pixel";
  const print::grey_image drawn = test_support::page_raster(*server, output, 203);
  ASSERT_FALSE(drawn.empty());
  // The raster is checked one pixel inside the bar, so a dot of rounding at the edges passes. The
  // debug picture below must instead match the bar exactly, with a 5-pixel white border.
  EXPECT_TRUE(all_pixels(drawn, 101, 201, 399, 239, black)) << "placed at the page's top left, one dot per pixel";
  EXPECT_TRUE(all_pixels(drawn, 576, 0, drawn.width(), drawn.height(), white));
  EXPECT_TRUE(all_pixels(debug, 100, 200, 400, 240, black)) << "the bar";
  EXPECT_TRUE(all_pixels(debug, 100, 195, 400, 200, white) && all_pixels(debug, 100, 240, 400, 245, white));
  EXPECT_TRUE(all_pixels(debug, 95, 200, 100, 240, white) && all_pixels(debug, 400, 200, 405, 240, white));
  EXPECT_TRUE(all_pixels(debug, 0, 799, 576, 800, white)) << "the marker's row is white";
  EXPECT_FALSE(std::filesystem::exists(task_file("receipt", 0, ".html"))) << "page file removed";

  // In a second job on the same queue, the job name carries the first job's id; the first job,
  // having no predecessor, was named invoice_0.
  commit_receipt("receipt", 10, 300, "second");
  ASSERT_TRUE(printed("receipt", 2));
  const auto jobs = test_support::queue_jobs(*server, "receipt");
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].name, "invoice_0");
  EXPECT_EQ(jobs[1].name, "invoice_" + std::to_string(jobs[0].id)) << "the previous job's id";
  EXPECT_TRUE(notices.empty());
}

TEST_F(printing, page_files_stay_with_debug_html_on) {
  // With debug_html=on the page file of task 0 stays after printing, while without it the first
  // test sees the file removed.
  set_printer_config("debug_html=on");
  ASSERT_TRUE(server->add_queue("kept_pages"));
  commit_receipt("kept_pages", 0, 0);
  ASSERT_TRUE(printed("kept_pages", 1));
  EXPECT_TRUE(std::filesystem::exists(task_file("kept_pages", 0, ".html")));
}

TEST_F(printing, the_generic_pdf_printer_keeps_the_picture_unchanged) {
  set_printer_config("debug_image=on");
  // A queue of the server's PDF-printer kind; its first image must still equal the debug picture
  // pixel for pixel.
  ASSERT_TRUE(server->add_pdf_printer_queue("generic_pdf"));
  commit_receipt("generic_pdf", 100, 200);
  ASSERT_TRUE(printed("generic_pdf", 1));
  const print::grey_image debug = print::grey_image::load_png(task_file("generic_pdf", 0, ".png"));
  const print::grey_image page = test_support::first_image(*server, server->output_file("generic_pdf"));
  ASSERT_FALSE(page.empty());
  EXPECT_TRUE(page_shows(page, debug, 0, 0));
}

TEST_F(printing, a_receipt_taller_than_the_page_gets_a_page_of_its_length) {
  ASSERT_TRUE(server->add_queue("tall"));
  // The bar sits at row 2900 of a 3000-row receipt, well past the 297 mm page the queue gives a
  // short receipt.
  commit_receipt("tall", 100, 2900, "", 3000);
  ASSERT_TRUE(printed("tall", 1));
  const auto pdf = test_support::read_pdf(*server, server->output_file("tall"));
  // The expected height below works out as 3000 * 254 / 203 = 3753.69 tenths of a millimetre, plus
  // 10 gives 3763.69, floored to 3763, so 376.3 mm.
  ASSERT_TRUE(pdf);
  // 3000 dots at 203 dpi and 1 mm, in tenths of a millimetre, truncated.
  EXPECT_NEAR(pdf->height_mm, std::floor(3000 * 254.0f / 203 + 10) / 10, 0.2);
  const print::grey_image page = test_support::first_image(*server, server->output_file("tall"));
  // The page is at least as tall as the receipt, so the bar near its end is on it.
  ASSERT_GE(page.height(), 3000);
  EXPECT_TRUE(all_pixels(page, 100, 2900, 400, 2940, black)) << "the bar near the end is printed";
}

TEST_F(printing, labels_get_their_paper_and_their_place_on_it) {
  struct label_case {
    const char* queue;
    int width_mm, height_mm;
    int x, y;
  };
  // Each label queue must get a page of the committed size in millimetres. x and y are where the
  // box is expected on the 203 dpi raster: (0, 0) on the 40 x 30 label and (40, 40) on the 50 x 40
  // one.
  for (const auto& c : {label_case{"label_40x30", 40, 30, 0, 0}, label_case{"label_50x40", 50, 40, 40, 40}}) {
    SCOPED_TRACE(c.queue);
    ASSERT_TRUE(server->add_queue(c.queue));
    commit_label(c.queue, c.width_mm, c.height_mm);
    ASSERT_TRUE(printed(c.queue, 1));
    const auto pdf = test_support::read_pdf(*server, server->output_file(c.queue));
    ASSERT_TRUE(pdf);
    EXPECT_NEAR(pdf->width_mm, c.width_mm, 0.2);
    EXPECT_NEAR(pdf->height_mm, c.height_mm, 0.2);
    const print::grey_image page = test_support::page_raster(*server, server->output_file(c.queue), 203);
    ASSERT_FALSE(page.empty());
    // The 20-pixel box at the view's top left; the drawn page may be one dot off at its edges.
    EXPECT_TRUE(all_pixels(page, c.x + 1, c.y + 1, c.x + 19, c.y + 19, black));
    // The row and column at offset 21 must be white, while offset 20 stays unchecked for the same
    // one-dot tolerance.
    EXPECT_TRUE(all_pixels(page, c.x + 1, c.y + 21, c.x + 19, c.y + 22, white));
    EXPECT_TRUE(all_pixels(page, c.x + 21, c.y + 1, c.x + 22, c.y + 19, white));
  }
}

}  // namespace

namespace {

// Printer trouble: the receipts wait, in order, and print once the trouble is gone; each push
// while the printer cannot print re-arms one notice, carrying the front receipt's addon.
struct trouble_case {
  const char* name;
  int notice_type;  // 0: none
  bool forgets_jobs;  // the queue's job history goes with it
  // cause puts the queue in trouble and mend ends it. Each returns whether its step succeeded,
  // except that stopping cupsd always reports true.
  std::function<bool(test_print_server&, const std::string& queue)> cause;
  std::function<bool(test_print_server&, const std::string& queue)> mend;
};

bool hold_new_jobs(test_print_server& server, const std::string& queue, bool hold) {
  // Sets the queue's default hold through lpadmin, so new jobs are held indefinitely or not at
  // all; returns true only when the tool exits with 0.
  return server.run_tool({"lpadmin", "-p", queue, "-o",
                          std::string("job-hold-until-default=") + (hold ? "indefinite" : "no-hold")})
             .first == 0;
}

bool release_held_jobs(test_print_server& server, const std::string& queue) {
  // Ends the default hold first so no new job is held, then releases each held job. The release
  // call comes first in the &&, so every held job is tried even after a failure, and any failed
  // step makes the result false.
  bool released = hold_new_jobs(server, queue, false);
  for (const auto& job : test_support::queue_jobs(server, queue))
    if (job.state == IPP_JSTATE_HELD) released = server.release_job(job.id) && released;
  return released;
}

// Disabled and rejecting queues give notice type 2, a deleted queue or a stopped server type 1,
// and held jobs none. Only deletion loses the job history, which lowers the count awaited after
// mending.
const std::vector<trouble_case> trouble_cases = {
    {"disabled", 2, false, [](auto& s, const auto& q) { return s.disable(q); }, [](auto& s, const auto& q) { return s.enable(q); }},
    {"rejecting", 2, false, [](auto& s, const auto& q) { return s.reject(q); }, [](auto& s, const auto& q) { return s.accept(q); }},
    {"deleted", 1, true, [](auto& s, const auto& q) { return s.delete_queue(q); },
     [](auto& s, const auto& q) { return s.add_queue(q); }},
    {"cupsd_stopped", 1, false, [](auto& s, const auto&) { s.stop(); return true; }, [](auto& s, const auto&) { return s.start(); }},
    {"held", 0, false, [](auto& s, const auto& q) { return hold_new_jobs(s, q, true); }, release_held_jobs},
};

}  // namespace

TEST_F(printing, printer_trouble_keeps_the_receipts_in_order_and_notifies_once_per_push) {
  for (const auto& c : trouble_cases) {
    SCOPED_TRACE(c.name);
    const std::string queue = std::string("trouble_") + c.name;
    ASSERT_TRUE(server->add_queue(queue));
    // A first receipt prints normally, so the trouble starts on a working queue; any notices it
    // gave are then cleared.
    commit_receipt(queue, 0, 100, "r0");
    ASSERT_TRUE(printed(queue, 1));
    notices.clear();

    ASSERT_TRUE(c.cause(*server, queue));
    // r1 meets the trouble and becomes the front receipt.
    commit_receipt(queue, 0, 300, "r1");
    if (c.notice_type) {
      // Each push while the queue cannot print re-arms one notice: r1 gives the first and r2 the
      // second. settle then shows that no more follow, and both carry r1's addon because r1 is
      // still in front.
      ASSERT_TRUE(pump_until([&] { return notices.size() == 1; }));
      commit_receipt(queue, 0, 500, "r2");
      ASSERT_TRUE(pump_until([&] { return notices.size() == 2; }));
      settle();
      const failure_notice expected{queue, c.notice_type, "r1"};
      EXPECT_EQ(notices, (std::vector<failure_notice>{expected, expected})) << "one per push, the front receipt's addon";
    } else {
      // A held queue still accepts r1, so the server lists r0 and r1. r2 is then kept back while
      // r1 is held, and no notice appears.
      ASSERT_TRUE(pump_until([&] { return test_support::queue_jobs(*server, queue).size() == 2; }));
      commit_receipt(queue, 0, 500, "r2");
      settle();
      EXPECT_EQ(test_support::queue_jobs(*server, queue).size(), 2u) << "the next receipt waits for the held job";
      EXPECT_TRUE(notices.empty());
    }

    ASSERT_TRUE(c.mend(*server, queue));
    // After mending, r0, r1 and r2 make 3 completed jobs, or 2 where the deleted queue came back
    // without r0's history.
    ASSERT_TRUE(printed(queue, c.forgets_jobs ? 2 : 3));
    const print::grey_image last = test_support::first_image(*server, server->output_file(queue));
    ASSERT_FALSE(last.empty());
    // The bar at row 500 belongs to r2, so the output read last is r2's.
    EXPECT_TRUE(all_pixels(last, 0, 500, 300, 540, black)) << "the last receipt printed last";
    // Mending raises no further notice.
    EXPECT_EQ(notices.size(), c.notice_type ? 2u : 0u);
  }
}

// The print server refuses quotes in queue names: such a printer is unknown.
TEST_F(printing, a_printer_name_with_quotes_is_reported_unusable_with_its_name_and_addon) {
  const std::string name = "it's \"quoted\"";
  // The name and the addon mix single and double quotes, and the notice must return both
  // unchanged, with type 1.
  commit_receipt(name, 0, 100, "addon 'a' \"b\"");
  ASSERT_TRUE(pump_until([&] { return !notices.empty(); }));
  // A short settle shows that only one notice comes.
  settle(500ms);
  EXPECT_EQ(notices, (std::vector<failure_notice>{{name, 1, "addon 'a' \"b\""}}));
}

TEST_F(printing, a_program_folder_with_a_space_and_a_hash_and_a_queue_named_with_percent_and_cjk_print) {
  const std::filesystem::path program = folder.file("my shop #1");
  std::filesystem::create_directories(program);
  // The app dir ends with a slash and goes through the UTF-8 to wide conversion, so the manager's
  // files land under a folder whose name has a space and a hash.
  sys_util::set_app_dir_for_testing(utf8_to_wstring(program.string() + "/"));
  const std::string queue = "票据%打印";
  ASSERT_TRUE(server->add_queue(queue));
  commit_receipt(queue, 100, 200);
  const bool done = printed(queue, 1);
  // The app dir is put back before the assertion, because a failed ASSERT returns at once and
  // would leave it set for later tests.
  sys_util::set_app_dir_for_testing(utf8_to_wstring(folder.path().string() + "/"));
  ASSERT_TRUE(done);
  const print::grey_image page = test_support::first_image(*server, server->output_file(queue));
  EXPECT_TRUE(all_pixels(page, 100, 200, 400, 240, black));
}

TEST_F(printing, a_fragment_calling_the_page_bridge_gets_no_answer_and_prints_once) {
  ASSERT_TRUE(server->add_queue("bridge_call"));
  // The fragment calls the page bridge to commit another receipt, and asks for an answer that
  // would turn the bar white.
  const std::string call =
      "<script>window.ExcuteCpp('printer_receipt_commit', JSON.stringify({name:'bridge_call', code:'<p>x</p>', "
      "w:100, h:100}), 'answered'); function answered() { document.getElementById('bar').style.background = '#fff'; "
      "}</script><div id=\"bar\" style=\"position:absolute;left:0;top:300px;width:300px;height:40px;"
      "background:#000\"></div>";
  zorvik::printer_receipt_commit(*manager, log, commit_params("bridge_call", call, "", 556, 760));
  ASSERT_TRUE(printed("bridge_call", 1));
  settle();
  // A second job would mean the bridge call committed. Exactly one job and a black bar show that
  // neither the commit nor the answer happened.
  EXPECT_EQ(test_support::queue_jobs(*server, "bridge_call").size(), 1u);
  const print::grey_image page = test_support::first_image(*server, server->output_file("bridge_call"));
  EXPECT_TRUE(all_pixels(page, 0, 300, 300, 340, black)) << "the callback never ran";
}

TEST_F(printing, stopping_with_receipts_queued_joins_the_workers_and_keeps_their_page_files) {
  ASSERT_TRUE(server->add_queue("shutdown"));
  // The disabled queue keeps all three receipts waiting, and the first notice shows the manager
  // has tried the front one.
  ASSERT_TRUE(server->disable("shutdown"));
  for (int i = 0; i < 3; ++i) commit_receipt("shutdown", 0, 100);
  ASSERT_TRUE(pump_until([&] { return !notices.empty(); }));
  manager->stop();
  EXPECT_FALSE(manager->started());
  // Stopping leaves the three page files, ids 0 to 2, on disk.
  for (int id = 0; id < 3; ++id) EXPECT_TRUE(std::filesystem::exists(task_file("shutdown", id, ".html")));
  // Enabling the queue after the stop must let no waiting receipt reach the server.
  EXPECT_TRUE(server->enable("shutdown"));
  settle();
  EXPECT_TRUE(test_support::queue_jobs(*server, "shutdown").empty());
}
