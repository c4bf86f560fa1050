// The page-load hooks of the real program: login result pages that never load, and pages that
// failed to load loaded again.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "app_olvane/tests/e2e/olvane_run.h"
#include "tests/support/held_port.h"
#include "tests/support/local_http_server.h"
#include "tests/support/wait_until.h"

namespace olvane_e2e {
namespace {

// A web server standing in for the login hosts; it records the paths asked for.
class login_hosts_server {
 public:
  login_hosts_server() {
    http_.server().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      paths_.push_back(request.path);
      response.set_content("<html><body>page</body></html>", "text/html");
    });
  }
  int port() const { return http_.port(); }
  bool asked_for(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return std::find(paths_.begin(), paths_.end(), path) != paths_.end();
  }

 private:
  test_support::local_http_server http_;
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
};

class load_hooks_e2e_test : public olvane_test {
 protected:
  std::vector<log_line> lines_with(const std::string& text) const {
    std::vector<log_line> found;
    for (auto& line : folder->log_lines())
      if (line.message.find(text) != std::string::npos) found.push_back(line);
    return found;
  }
};

TEST_F(load_hooks_e2e_test, login_result_frames_never_load_and_look_alikes_load_normally) {
  login_hosts_server hosts;
  write_config_ini("[login]\nqq_host=127.0.0.1\nwechat_host=localhost\n");
  start_until_loaded();
  const std::string main_location = driver->location("main");
  const std::string port = std::to_string(hosts.port());

  ASSERT_TRUE(driver->open_frame("main", "http://127.0.0.1:" + port + "/html/client/html/qqLogin.html?code=AbC1"));
  ASSERT_TRUE(driver->open_frame("main", "http://localhost:" + port + "/html/client/html/wchatLogin.html?code=XyZ&state=1"));
  ASSERT_TRUE(driver->open_frame("main", "http://127.0.0.1:" + port + "/quoted.html?r=/html/client/html/qqLogin.html?code=1"));
  ASSERT_TRUE(driver->open_frame("main", "http://localhost:" + port + "/after.html"));
  EXPECT_TRUE(test_support::wait_until([&] { return hosts.asked_for("/quoted.html") && hosts.asked_for("/after.html"); }, 30s))
      << "a URL that only quotes the result path loads";
  EXPECT_FALSE(hosts.asked_for("/html/client/html/qqLogin.html"));
  EXPECT_FALSE(hosts.asked_for("/html/client/html/wchatLogin.html"));
  EXPECT_EQ(driver->location("main"), main_location) << "the page stays where it was";
  EXPECT_TRUE(log_has("info", "load_before_handler is called."));
}

TEST_F(load_hooks_e2e_test, a_failed_main_page_is_loaded_again_every_5_s) {
  test_support::held_port closed(AF_INET, 0);
  const std::string missing = "http://127.0.0.1:" + std::to_string(closed.port()) + "/index.html";
  write_config_ini("[config]\nurl=" + missing + "\n");
  start();
  const std::string failure = "load_error_handler is called,";
  ASSERT_TRUE(test_support::wait_until([&] { return lines_with(failure).size() >= 2; }, 60s));
  const auto failures = lines_with(failure);
  EXPECT_NE(failures[0].message.find("| " + missing), std::string::npos) << failures[0].message;
  EXPECT_GE(failures[1].time - failures[0].time, 4s) << "the retry waits 5 s (times to the second)";
}

}  // namespace
}  // namespace olvane_e2e
