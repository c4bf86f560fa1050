/*
 * Tests page_host_t: start takes the main page address from config/config.ini or builds one from
 * the local port, and passes the page to open to the callback given to start. start also starts
 * the worker that runs page-API jobs. Each test gets a fresh app folder, logger, task pool and
 * base_api, and collects every open request.
 */
#include "app_cashier/page_host.h"

#include <gtest/gtest.h>

#include <future>

#include "cpp_lib/page_api/cashier/base_api.h"
#include "tests/support/temp_app_dir.h"

namespace {

struct opened_page {
  std::string name, url;
  int width = 0, height = 0;
};

class page_host_test : public test_support::app_dir_test {
 protected:
  logger::logger_t channel;
  logger::log_callback_t log = logger::make_log_callback(channel);
  task::task_pool_t tasks{log};
  zorvik::base_api_t api{log, tasks};
  page_host_t host{log, &tasks, "app_cashier", &api};
  std::vector<opened_page> opened;

  // The lambda takes width and height by const reference to match the callback's signature. Every
  // call is kept, so a test can check how many pages were requested.
  void start(const std::string& port) {
    host.start([this](const std::string& name, const std::string& url, const int& width,
                      const int& height) { opened.push_back({name, url, width, height}); },
               port);
  }
};

TEST_F(page_host_test, opens_the_index_page_of_the_local_file_server_by_default) {
  start("9980");
  EXPECT_EQ(host.main_url, "http://127.0.0.1:9980/html/index.html");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].name, "main");
  EXPECT_EQ(opened[0].url, host.main_url);
  EXPECT_EQ(opened[0].width, 800);
  EXPECT_EQ(opened[0].height, 600);
}

TEST_F(page_host_test, a_configured_address_replaces_the_default) {
  // The URL is 16 + 284 = 300 characters, and the host keeps the first 255, so a longer address is
  // cut rather than refused.
  const std::string long_url = "http://10.0.0.5/" + std::string(284, 'a');  // 300 characters
  const struct {
    std::string configured, used;
  } cases[] = {
      {"http://10.0.0.5:8080/cashier/index.html", "http://10.0.0.5:8080/cashier/index.html"},
      {long_url, long_url.substr(0, 255)},
  };
  for (const auto& c : cases) {
    // Each case writes its own config before start, and opened is cleared so only that start's
    // request counts.
    app_dir.write_file("config/config.ini", "[config]\nurl=" + c.configured + "\n");
    opened.clear();
    start("9980");
    EXPECT_EQ(host.main_url, c.used);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].url, c.used);
  }
}

// An empty url setting clears main_url and opens nothing, instead of falling back to the default.
TEST_F(page_host_test, an_empty_address_opens_no_page) {
  app_dir.write_file("config/config.ini", "[config]\nurl=\n");
  start("9980");
  EXPECT_EQ(host.main_url, "");
  EXPECT_TRUE(opened.empty());
}

TEST_F(page_host_test, start_runs_the_page_api_job_worker) {
  // A ping request is a job: its answer arrives once the worker runs.
  std::promise<void> ran;
  // The ping is queued as a job before start, so its reply reaches to_browser only once start has
  // the worker running. The promise waits up to 10 seconds for it.
  api.set_to_browser([&](const std::string&) { ran.set_value(); });
  api.ping("ping", R"({"ips":[]})");
  start("9980");
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
