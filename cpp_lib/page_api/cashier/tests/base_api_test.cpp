// The page API object: the job worker and the log "web".
#include <chrono>
#include <ctime>
#include <future>
#include <thread>

#include "cpp_lib/page_api/cashier/tests/page_api_fixture.h"

namespace zorvik::testing {
namespace {

class base_api_test : public page_api_test {};

// Jobs queued before the worker starts are held, then run in the order they were pushed.
TEST_F(base_api_test, jobs_pushed_before_the_worker_run_in_order_once_it_starts) {
  std::vector<int> order;
  std::promise<void> done;
  for (int i = 0; i < 3; ++i) state().jobs.push([&order, i] { order.push_back(i); });
  // The last job signals completion, so the test waits on an event instead of on timing.
  state().jobs.push([&done] { done.set_value(); });
  // Nothing runs before start_job_worker.
  EXPECT_TRUE(order.empty());
  api().start_job_worker();
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST_F(base_api_test, empty_job_ends_the_worker_after_earlier_jobs) {
  int ran = 0;
  state().jobs.push([&ran] { ++ran; });
  // An empty job ends the worker, so the job after it never runs and ran stays 1, not 101.
  state().jobs.push(nullptr);
  state().jobs.push([&ran] { ran += 100; });
  api().start_job_worker();
  // The join returns only because the worker stopped on the empty job.
  state().job_worker.join();
  EXPECT_EQ(ran, 1);
}

TEST_F(base_api_test, worker_started_again_after_it_ended_runs_new_jobs) {
  state().jobs.push(nullptr);
  api().start_job_worker();
  // Wait until the worker has taken the empty job (it ends; its thread is not joined yet).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls the queue under its mutex in 5 ms steps until it is empty, meaning the worker has taken
  // the empty job; after 10 s the test fails.
  for (;;) {
    {
      std::lock_guard lock(state().jobs.mutex);
      if (state().jobs.jobs.empty()) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // This second start has to cope with the earlier thread that has ended but was never joined.
  api().start_job_worker();
  std::promise<void> done;
  state().jobs.push([&done] { done.set_value(); });
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(base_api_test, destroying_the_api_stops_a_waiting_worker) {
  api().start_job_worker();
  // Destruction returns only if the worker, asleep on an empty queue, is woken and joined.
  destroy_api();  // must return: the worker is woken and joined
  SUCCEED();
}

// Local date as YYYYMMDD, the stamp in the web log's file name.
std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &local);
  return text;
}

// The ini text to install ("" writes no config file) and whether the debug line is expected in the
// log.
struct web_log_case {
  const char* ini;
  bool debug_written;
};

class web_log_test : public page_api_test, public ::testing::WithParamInterface<web_log_case> {};

TEST_P(web_log_test, info_always_reaches_the_web_file_debug_only_when_verbose) {
  // An empty ini leaves config.ini unwritten, so the default level applies.
  if (*GetParam().ini) app_dir.write_file("config/config.ini", GetParam().ini);
  {
    // The log file is written out once its channel and pool are gone.
    task::task_pool_t web_pool(log.callback());
    base_api_t web_api(log.callback(), web_pool);
    web_pool.start();
    web_api.web_log()(logger::level_t::info, "page says hello");
    web_api.web_log()(logger::level_t::debug, "page debug line");
  }
  // The web log is read from log/web-<today>.log once the pool and api are gone.
  const std::string text = app_dir.read_file("log/web-" + today() + ".log");
  EXPECT_NE(text.find("[info] page says hello\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("page debug line") != std::string::npos, GetParam().debug_written) << text;
}

// No config file or level=0 drops debug lines; level=1 or level=true keeps them.
INSTANTIATE_TEST_SUITE_P(levels, web_log_test,
                         ::testing::Values(web_log_case{"", false}, web_log_case{"[log]\nlevel=0\n", false},
                                           web_log_case{"[log]\nlevel=1\n", true},
                                           web_log_case{"[log]\nlevel=true\n", true}));

}  // namespace
}  // namespace zorvik::testing
