/*
 * Exercises page_host_t. start reads the page address from config/config.ini, falling back to the
 * local file server's index page on the given port. It runs the job-worker callback given at
 * construction, then opens a window named main unless the address is empty. load_complete picks
 * from a finished load's URL whether to push and which load to report. The fixture records each
 * callback in events and opened so their order and arguments can be checked.
 */
#include "app_shared/page_host.h"

#include <gtest/gtest.h>

#include "tests/support/temp_app_dir.h"

namespace {

// One call of the open callback, kept so the test can check the window's name, address and size.
struct opened_page {
  std::string name, url;
  int width = 0, height = 0;
};

class page_host_test : public test_support::app_dir_test {
 protected:
  logger::logger_t channel;
  logger::log_callback_t log = logger::make_log_callback(channel);
  task::task_pool_t tasks{log};
  // Page opens and job-worker starts in the order they happened.
  std::vector<std::string> events;
  // The last argument stands for the page API's job worker: it only records its start, so its
  // place before or after a page open shows in events.
  page_host_t host{log, &tasks, "app_cashier", [this] { events.push_back("job worker"); }};
  std::vector<opened_page> opened;

  void start(const std::string& port) {
    host.start([this](const std::string& name, const std::string& url, const int& width,
                      const int& height) {
                 events.push_back("open " + name);
                 opened.push_back({name, url, width, height});
               },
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
  // The 16-character prefix plus 284 letters makes 300 characters, and the host keeps only the
  // first 255 of a configured address.
  const std::string long_url = "http://10.0.0.5/" + std::string(284, 'a');  // 300 characters
  const struct {
    std::string configured, used;
  } cases[] = {
      {"http://10.0.0.5:8080/cashier/index.html", "http://10.0.0.5:8080/cashier/index.html"},
      {long_url, long_url.substr(0, 255)},
  };
  for (const auto& c : cases) {
    app_dir.write_file("config/config.ini", "[config]\nurl=" + c.configured + "\n");
    // The fixture lives across the cases, so the previous start's page is dropped before the next
    // start is checked.
    opened.clear();
    start("9980");
    EXPECT_EQ(host.main_url, c.used);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].url, c.used);
  }
}

TEST_F(page_host_test, an_empty_address_opens_no_page) {
  app_dir.write_file("config/config.ini", "[config]\nurl=\n");
  start("9980");
  EXPECT_EQ(host.main_url, "");
  EXPECT_TRUE(opened.empty());
}

TEST_F(page_host_test, start_runs_the_page_api_job_worker_before_the_page_opens) {
  start("9980");
  EXPECT_EQ(events, (std::vector<std::string>{"job worker", "open main"}));
  app_dir.write_file("config/config.ini", "[config]\nurl=\n");
  events.clear();
  start("9980");
  EXPECT_EQ(events, std::vector<std::string>{"job worker"}) << "also when no page opens";
}

// A push that ends later (after a call beside the GUI thread) is reported when it ends.
TEST_F(page_host_test, a_finished_load_of_the_main_page_pushes_before_it_is_reported) {
  start("9980");
  const struct {
    std::string url;
    std::vector<std::string> events;
  } cases[] = {
      {host.main_url + "?t=1", {"push", "loaded 1"}},
      {"http://127.0.0.1:1/html/hoverBall.html", {"loaded 2"}},
      {"http://127.0.0.1:1/other.html", {}},
  };
  // Without pushed_later the push callback signals its end at once; with it the end is held and
  // called only after load_complete has returned, so the report must wait for it.
  for (const bool pushed_later : {false, true}) {
    for (const auto& c : cases) {
      events.clear();
      std::function<void()> push_ended;
      host.load_complete(
          c.url,
          [&](std::function<void()> pushed) {
            events.push_back("push");
            push_ended = std::move(pushed);
            if (!pushed_later) push_ended();
          },
          [this](int which) { events.push_back("loaded " + std::to_string(which)); });
      // push_ended is set only for a URL that asks for a push, here the main page with a query;
      // the other URLs report at once or not at all.
      if (pushed_later && push_ended) {
        EXPECT_EQ(events, std::vector<std::string>{"push"}) << c.url;
        push_ended();
      }
      EXPECT_EQ(events, c.events) << c.url << (pushed_later ? ", pushed later" : "");
    }
  }
}

// The café server's pages are trusted at the origin the engine gives them: an IPv6 address in brackets.
TEST_F(page_host_test, the_cafe_server_origin_is_trusted_as_a_url_writes_it) {
  const struct {
    const char* server_ip;
    const char* origin;
  } cases[] = {
      {"10.0.0.5", "http://10.0.0.5:16510"},
      {"fd79::1", "http://[fd79::1]:16510"},
      {"[FD79::1]", "http://[fd79::1]:16510"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trusted_page_origins("9980", c.server_ip, "16510"),
              (std::vector<std::string>{"http://127.0.0.1:9980", "file://", c.origin}))
        << c.server_ip;
  }
}

}  // namespace
