// The printer queue's worker: printer states and their notices, the job watch, the render wait
// and its callbacks, the tasks it removes, stop.
#include "app_cashier/print/receipt_printer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app_cashier/print/tests/print_fixture.h"
#include "platform/win/gui_thread.h"
#include "tests/support/manual_clock.h"

namespace print_test {
namespace {

using namespace std::chrono_literals;
using job_state = print::fake_spooler::job_state;

// Fixture over print_manager_test whose helpers commit numbered receipts to printer "P", read the
// fake spooler's jobs, wait on a renderer's requests and look for a receipt's page file.
class receipt_printer_test : public print_manager_test {
 protected:
  // Commits receipt `number` (a page "<p>number</p>") with addon "r<number>".
  void commit(int number, const std::wstring& printer = L"P") {
    // ASSERT_TRUE inside a void helper leaves only the helper. The test goes on, so a refused
    // commit shows up later as a failed wait.
    ASSERT_TRUE(manager->commit_receipt_task(printer, 100, 50, "<p>" + std::to_string(number) + "</p>",
                                             "r" + std::to_string(number)));
  }
  // Titles come in the spooler's job order, so tests can compare the whole printed sequence at
  // once.
  std::vector<std::string> job_titles() const {
    std::vector<std::string> titles;
    for (const auto& job : spooler.jobs()) titles.push_back(job.title);
    return titles;
  }
  std::size_t job_count() const { return spooler.jobs().size(); }
  // Waits until the renderer has been asked `count` times.
  void wait_for_requests(std::size_t count, std::size_t renderer = 0) {
    // The size check comes first so that a renderer not yet made is not indexed. renderers() grows
    // as queues are made.
    ASSERT_TRUE(pump_until([&] { return renderers().size() > renderer && renderers()[renderer]->requests().size() >= count; }));
  }
  bool page_file_exists(int id) const {
    // The id is zero-padded to six digits. For example, id 7 gives "invoice/P/P_000007.html"
    // inside the fixture's folder.
    return std::filesystem::exists(folder.file("invoice/P/P_" + std::string(6 - std::to_string(id).size(), '0') +
                                               std::to_string(id) + ".html"));
  }
};

// One way to make printer P unusable, the way to undo it, and the notice type the queue is
// expected to report while it lasts.
struct trouble_case {
  const char* trouble;
  std::function<void(print::fake_spooler&)> cause;
  std::function<void(print::fake_spooler&)> mend;
  int notice_type;
};

// For each trouble: the first commit raises one notice and the second raises another, no job
// reaches the spooler, and after the mend both receipts print with no further notice. At the end
// every render id appears once, in commit order.
TEST_F(receipt_printer_test, printer_trouble_notifies_once_per_streak_and_keeps_every_task_in_order) {
  // Stopping the printer and refusing jobs expect notice type 2. Deleting the printer and losing
  // the server expect type 1.
  const std::vector<trouble_case> cases{
      {"stopped", [](auto& s) { s.set_stopped("P", true); }, [](auto& s) { s.set_stopped("P", false); }, 2},
      {"rejecting jobs", [](auto& s) { s.set_accepting_jobs("P", false); },
       [](auto& s) { s.set_accepting_jobs("P", true); }, 2},
      {"deleted",
       [](auto& s) { s.remove_printer("P"); },
       [](auto& s) {
         // Adding back a default printer named "P" undoes the removal.
         print::fake_spooler::printer printer;
         printer.name = "P";
         s.add_printer(printer);
       },
       1},
      {"server gone", [](auto& s) { s.set_reachable(false); }, [](auto& s) { s.set_reachable(true); }, 1},
  };
  render_automatically();
  add_printer("P");
  // Receipt 0 is printed before any trouble, so the queue for P exists when each cause is applied.
  commit(0);  // makes the queue while the printer is there
  ASSERT_TRUE(pump_until([&] { return job_count() == 1; }));
  int number = 1;
  for (const trouble_case& trouble : cases) {
    SCOPED_TRACE(trouble.trouble);
    // Cleared per case, so the counts 1 and 2 below refer to this case's notices only.
    notices.clear();
    trouble.cause(spooler);
    // Taken after the cause, so jobs_before + 2 means exactly this case's two receipts.
    const std::size_t jobs_before = job_count();
    const int first = number;
    commit(number++);
    ASSERT_TRUE(pump_until([&] { return notices.size() == 1; }));
    commit(number++);  // each push re-arms the notice
    ASSERT_TRUE(pump_until([&] { return notices.size() == 2; }));
    // Both notices carry the addon of `first`, because that task stays at the front while the
    // printer is unusable.
    EXPECT_EQ(notices[0], (failure_notice{"P", trouble.notice_type, "r" + std::to_string(first)}));
    EXPECT_EQ(notices[1], (failure_notice{"P", trouble.notice_type, "r" + std::to_string(first)}))
        << "the notice carries the front task's addon";
    EXPECT_EQ(job_count(), jobs_before);
    trouble.mend(spooler);
    // Once mended, both held receipts go to the spooler.
    ASSERT_TRUE(pump_until([&] { return job_count() == jobs_before + 2; }));
    // Mending adds no notice.
    EXPECT_EQ(notices.size(), 2u);
  }
  // Every receipt printed once, in commit order.
  const auto requests = renderers()[0]->requests();
  // number ends at 9: receipt 0 plus two receipts in each of the four cases, so there are nine
  // requests with ids 0 to 8.
  ASSERT_EQ(requests.size(), static_cast<std::size_t>(number));
  // The render id equals the commit number, so this checks both that nothing repeats and that the
  // order is kept.
  for (int id = 0; id < number; ++id) EXPECT_EQ(requests[id].render_id, id);
}

// While the last sent job stays in the spooler as held, processing or pending, the worker does not
// render the next task. A completed job lets it go on.
TEST_F(receipt_printer_test, the_job_watch_holds_the_next_task_while_the_last_job_is_in_the_spooler) {
  render_automatically();
  add_printer("P");
  // Every job sent from now on enters the spooler as held, so receipt 0's job stays there.
  spooler.set_sent_job_state(job_state::held);
  commit(0);
  commit(1);
  ASSERT_TRUE(pump_until([&] { return job_count() == 1; }));
  const int held_job = spooler.jobs()[0].id;
  // Passes go on every 100 ms; none may start the next task.
  ASSERT_TRUE(pump_until([&] { return has_line("[info] post actual data[0] to dc finish."); }));
  // Each still-present state gets 300 ms, about three passes at 100 ms, and the renderer must
  // still have been asked only once.
  for (job_state still_there : {job_state::held, job_state::processing, job_state::pending}) {
    spooler.set_job_state(held_job, still_there);
    // A predicate that never holds makes pump_until simply pump messages for the whole 300 ms.
    pump_until([] { return false; }, 300ms);
    EXPECT_EQ(renderers()[0]->requests().size(), 1u);
  }
  // Receipt 1's job must not be held in turn, so new jobs now enter as completed.
  spooler.set_sent_job_state(job_state::completed);
  spooler.set_job_state(held_job, job_state::completed);
  ASSERT_TRUE(pump_until([&] { return job_count() == 2; }));
  EXPECT_EQ(job_titles(), (std::vector<std::string>{"invoice_0", "invoice_" + std::to_string(held_job)}));
  // Waiting on a held job is not a printer fault and raises no notice.
  EXPECT_TRUE(notices.empty());
}

TEST_F(receipt_printer_test, nothing_renders_before_the_renderers_browser_exists) {
  add_printer("P");
  std::shared_ptr<fake_renderer> renderer;
  // The factory keeps the renderer it made, so the test can later mark its browser as created.
  manager->set_renderer_factory([&] {
    renderer = std::make_shared<fake_renderer>();
    renderer->is_created = false;
    return renderer;
  });
  commit(0);
  // 700 ms covers several passes, and none may ask an uncreated renderer to render.
  pump_until([] { return false; }, 700ms);
  EXPECT_TRUE(renderer->requests().empty());
  renderer->is_created = true;
  // Once the browser exists, the waiting task renders, and it is receipt 0.
  ASSERT_TRUE(pump_until([&] { return renderer->requests().size() == 1; }));
  EXPECT_EQ(renderer->requests()[0].render_id, 0);
}

TEST_F(receipt_printer_test, tasks_for_another_printer_or_without_a_page_file_are_removed_unprinted) {
  add_printer("P");
  add_printer("Q");
  // A queue made directly rather than by the manager, sharing the manager's log callback so
  // has_line sees its lines.
  auto queue = std::make_shared<zorvik::receipt_printer>(std::make_shared<fake_renderer>(), manager->log_callback());
  ASSERT_TRUE(queue->init(L"P"));
  // Only Q's page is written. Task 8 for P has no page file on disk.
  folder.write_file("invoice/Q/Q_000007.html", "<p/>");
  queue->push_task(std::make_shared<invoice_task>(
      invoice_task{7, 0, 100, 50, "", L"Q", (folder.path() / "invoice/Q/Q_000007.html").wstring()}));
  queue->push_task(std::make_shared<invoice_task>(
      invoice_task{8, 0, 100, 50, "", L"P", (folder.path() / "invoice/P/P_000008.html").wstring()}));
  // Both tasks leave the queue without printing: task 7 because its printer name differs from the
  // queue's, task 8 because its page is missing.
  ASSERT_TRUE(pump_until([&] { return queue->queued_tasks() == 0; }));
  EXPECT_TRUE(has_line("[error] rp queue name[P] and task name[Q] different."));
  EXPECT_TRUE(has_line("[error] rp can not find page[" + (folder.path() / "invoice/P/P_000008.html").string() +
                       "] in disk."));
  EXPECT_TRUE(std::filesystem::exists(folder.file("invoice/Q/Q_000007.html"))) << "its page file stays";
  EXPECT_EQ(job_count(), 0u);
  // This queue is not the manager's, so the test stops it itself.
  queue->stop();
}

TEST_F(receipt_printer_test, a_render_error_prints_nothing_and_keeps_the_page_only_with_debug_html_on) {
  // Only the exact text "debug_html=on" keeps the page after a render error. An empty setting,
  // "On" and "1" all delete it.
  const std::vector<std::pair<std::string, bool>> settings{{"", false}, {"debug_html=on", true},
                                                           {"debug_html=On", false}, {"debug_html=1", false}};
  // Decremented each round to -101, -102 and so on, so each round's log line is new and cannot be
  // matched by an earlier round's.
  int error_code = -100;
  for (const auto& [setting, kept] : settings) {
    SCOPED_TRACE(setting);
    // The setting is read when a queue is made, which is why every round ends by restarting the
    // manager.
    set_printer_config(setting);  // read when the queue is made
    add_printer("P");
    commit(0);
    // The last renderer is the one made for this round's new queue.
    wait_for_requests(1, renderers().size() - 1);
    // The page file exists while its render is under way.
    EXPECT_TRUE(page_file_exists(0));
    renderers().back()->fail(0, --error_code);
    ASSERT_TRUE(pump_until([&] { return has_line("[info] on_psqr_error[" + std::to_string(error_code) + "] is trigger."); }));
    // Waits until the page file's presence matches the setting. The copy of `kept` is the value
    // the lambda compares against.
    ASSERT_TRUE(pump_until([&, kept = kept] { return page_file_exists(0) == kept; }));
    EXPECT_EQ(job_count(), 0u);
    EXPECT_TRUE(notices.empty());
    // Stopping, removing P and starting again makes the next round's add_printer and commit build
    // a fresh queue that reads the new setting.
    manager->stop();
    spooler.remove_printer("P");
    manager->start();
  }
}

TEST_F(receipt_printer_test, callbacks_of_another_render_or_a_second_callback_are_ignored) {
  add_printer("P");
  commit(0);
  commit(1);
  wait_for_requests(1);
  const auto renderer = renderers()[0];
  // Only the first delivery for render 0 counts. The second delivery and the failure for the same
  // render are ignored.
  renderer->deliver(0, 100, 50);
  renderer->deliver(0, 100, 50);  // twice for one render
  renderer->fail(0, -2);
  // A second request means task 0 is finished and task 1 is now rendering.
  wait_for_requests(2);
  // Callbacks for render 0 that arrive while render 1 is awaited change nothing, so one job is
  // still expected.
  renderer->deliver(0, 100, 50);  // late: task 0 is done, task 1 renders
  renderer->fail(0, -2);
  EXPECT_EQ(job_count(), 1u);
  renderer->deliver(1, 100, 50);
  ASSERT_TRUE(pump_until([&] { return job_count() == 2; }));
  // 300 ms of further pumping shows that no extra job appears.
  pump_until([] { return false; }, 300ms);
  EXPECT_EQ(job_count(), 2u) << "one job per task";
  // The ignored failure never reaches the error handler's log line.
  EXPECT_FALSE(has_line("[info] on_psqr_error[-2] is trigger."));
}

TEST_F(receipt_printer_test, a_render_that_never_finishes_is_given_up_after_30_s) {
  // The render time limit is measured on this manual clock, so the test decides when 30 s have
  // passed.
  test_support::manual_clock clock("CST-8", 2026, 12, 13, 9, 0, 0);
  add_printer("P");
  commit(0);
  commit(1);
  // The worker's first pass is 200 ms after the queue was made.
  ASSERT_TRUE(pump_until([&] {
    clock.advance(100ms);
    return !renderers()[0]->requests().empty();
  }));
  // 28 s is still under the 30 s limit.
  clock.advance(28s);
  pump_until([] { return false; }, 100ms);
  EXPECT_EQ(renderers()[0]->requests().size(), 1u) << "still waiting after 28 s";
  // Further 100 ms steps cross the 30 s limit. Task 0 is given up, its page file deleted, and task
  // 1 renders.
  ASSERT_TRUE(pump_until([&] {
    clock.advance(100ms);
    return renderers()[0]->requests().size() == 2;
  }));
  EXPECT_TRUE(has_line("[error] rp render task[0] timed out."));
  EXPECT_FALSE(page_file_exists(0));
  // A delivery for the given-up render is ignored, while task 1's delivery is printed.
  renderers()[0]->deliver(0, 100, 50);  // too late
  renderers()[0]->deliver(1, 100, 50);
  ASSERT_TRUE(pump_until([&] {
    clock.advance(100ms);
    return job_count() == 1;
  }));
  EXPECT_EQ(spooler.jobs()[0].title, "invoice_0") << "only task 1 printed";
  // More pumping confirms that the late delivery printed nothing.
  pump_until([] { return false; }, 100ms);
  EXPECT_EQ(job_count(), 1u);
}

TEST_F(receipt_printer_test, stop_ends_a_render_wait_and_joins_the_worker) {
  // The clock is never moved past the limit, so only stop can end the render wait.
  test_support::manual_clock clock("CST-8", 2026, 12, 13, 9, 0, 0);  // the render limit never passes
  add_printer("P");
  commit(0);
  ASSERT_TRUE(pump_until([&] {
    clock.advance(100ms);
    return !renderers()[0]->requests().empty();
  }));
  // stop must return while the worker is waiting on a render. It closes the renderer and leaves
  // the task's page file in place.
  manager->stop();
  EXPECT_TRUE(renderers()[0]->closed);
  EXPECT_TRUE(page_file_exists(0)) << "the task was not dropped";
  manager->start();
}

}  // namespace
}  // namespace print_test
