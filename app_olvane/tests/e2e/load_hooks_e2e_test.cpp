// The page-load hooks of the real program: login result pages never load and their code reaches
// the trusted pages, look-alikes load, failed main pages are loaded again and game links open.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "app_olvane/tests/e2e/olvane_run.h"
#include "tests/support/local_http_server.h"
#include "tests/support/wait_until.h"

namespace olvane_e2e {
namespace {

using clock_type = std::chrono::steady_clock;

// The paths the program's load hook takes for login result pages; the tests check that the site is
// never asked for them while the hook stops the load.
constexpr char qq_result_path[] = "/html/client/html/qqLogin.html";
constexpr char wechat_result_path[] = "/html/client/html/wchatLogin.html";

// A web site outside the system (login hosts, other origins). It records when each path was asked
// for, also where it refuses the request (a second "?" in the query), serves the probe page at
// "/probe.html", breaks off its answers to paths set to fail and answers any other path with a
// small page.
class counting_site {
 public:
  // The handler keeps a reference to `driver`, so the driver must outlive this site. With port 0
  // the server's own port is used; `listening()` reports whether a port above zero came out.
  explicit counting_site(const page_driver& driver, int port = 0) : http_(port) {
    http_.server().Get(".*", [this, &driver](const httplib::Request& request, httplib::Response& response) {
      if (failing(request.path)) {
        // The headers go out, then the connection closes before the promised body.
        response.set_content_provider(100, "text/html", [](size_t, size_t, httplib::DataSink&) { return false; });
      } else if (request.path == "/probe.html") {
        // Served for "?name=…" queries too, since only the path is compared.
        response.set_content(driver.probe_page_html(), "text/html; charset=utf-8");
      } else {
        response.set_content("<html><body>page</body></html>", "text/html");
      }
    });
    // The logger runs once per handled request, the broken-off ones included, so each retry of a
    // failing path adds a time here.
    http_.server().set_logger([this](const httplib::Request& request, const httplib::Response&) {
      std::lock_guard lock(mutex_);
      requests_[request.path].push_back(clock_type::now());
    });
  }

  bool listening() const { return http_.port() > 0; }
  int port() const { return http_.port(); }
  std::string origin() const { return http_.origin(); }
  void set_failing(const std::string& path, bool failing) {
    std::lock_guard lock(mutex_);
    failing_[path] = failing;
  }
  // Returns a copy taken under the lock; a path never asked for gives an empty list.
  std::vector<clock_type::time_point> requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto found = requests_.find(path);
    return found == requests_.end() ? std::vector<clock_type::time_point>{} : found->second;
  }

 private:
  // `operator[]` adds a false entry for a path never set, so any unknown path is served normally;
  // that insert is why this is not const.
  bool failing(const std::string& path) {
    std::lock_guard lock(mutex_);
    return failing_[path];
  }

  test_support::local_http_server http_;
  // Guards both maps: the server threads write them while the test thread reads them.
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<clock_type::time_point>> requests_;
  std::map<std::string, bool> failing_;
};

// Compared as exact text by the driver, so key order matters: ("auth_qq_login", "AbC1") gives
// {"code":"AbC1","type":"auth_qq_login"}.
std::string login_event(const std::string& type, const std::string& code) {
  return R"({"code":")" + code + R"(","type":")" + type + R"("})";
}

class load_hooks_e2e_test : public olvane_test {
 protected:
  // Opens `url` as the dialog page `name` from the main page.
  void pop(const std::string& name, const std::string& url) {
    Json::Value page;
    page["wnd_id"] = name;
    page["title"] = name;
    page["url"] = url;
    page["location"] = "center";
    page["width"] = 300;
    page["height"] = 200;
    Json::StreamWriterBuilder writer;
    // Empty indentation keeps the keys on one line for the page call.
    writer["indentation"] = "";
    EXPECT_EQ(call("pop_wnd", Json::writeString(writer, page)), R"({"code":0,"data":"","msg":""})");
    EXPECT_TRUE(driver->wait_for_page(name)) << name;
  }
  std::string main_location() const {
    test_support::wait_until([&] { return !driver->location("main").empty(); }, 30s);
    return driver->location("main");
  }
  // At least `count`, not exactly, since a page may load more than once within the 60 s.
  bool wait_for_loads(const std::string& page, int count) const {
    return test_support::wait_until([&] { return driver->loads(page) >= count; }, 60s);
  }
};

TEST_F(load_hooks_e2e_test, a_login_result_page_stays_unloaded_and_its_code_reaches_the_trusted_pages) {
  counting_site site(*driver);
  // qq_host names the site's host, so the site's result URLs are the ones the hook must stop.
  write_config_ini("[login]\nqq_host=127.0.0.1\nwechat_host=localhost\n");
  start_until_loaded();
  const std::string home = main_location();
  pop("notice", home.substr(0, home.find('?')) + "?name=notice");
  pop("stranger", site.origin() + "/probe.html?name=stranger");
  const int main_loads = driver->loads("main");

  // Taken before the navigation, so the 500 ms bound below covers the whole handover delay.
  const auto asked = clock_type::now();
  ASSERT_TRUE(driver->navigate("main", site.origin() + qq_result_path + "?code=AbC1"));
  const std::string qq_event = login_event("auth_qq_login", "AbC1");
  ASSERT_TRUE(driver->wait_for_received("main", "AppCallback", qq_event, 30s));
  EXPECT_GE(clock_type::now() - asked, 500ms) << "the code is handed over half a second later";
  // The notice dialog shares the main page's origin, so it gets the same code.
  EXPECT_TRUE(driver->wait_for_received("notice", "AppCallback", qq_event, 30s));
  EXPECT_TRUE(driver->view_size("main")) << "the page that asked is still there";
  EXPECT_EQ(driver->loads("main"), main_loads) << "the page stays where it was";
  // No request for the result path shows the load was stopped before it reached the network.
  EXPECT_TRUE(site.requests(qq_result_path).empty());

  // Frames asking for the WeChat result page are stopped as well; the code ends at "&state=".
  const std::string wechat = "http://localhost:" + std::to_string(site.port()) + wechat_result_path;
  // With "?code=XyZ&state=1" the code is "XyZ"; the second frame below has no "&state=", and its
  // event carries an empty code.
  ASSERT_TRUE(driver->open_frame("main", wechat + "?code=XyZ&state=1"));
  EXPECT_TRUE(driver->wait_for_received("main", "AppCallback", login_event("auth_wechat_login", "XyZ"), 30s));
  ASSERT_TRUE(driver->open_frame("main", wechat + "?code=XyZ"));
  EXPECT_TRUE(driver->wait_for_received("main", "AppCallback", login_event("auth_wechat_login", ""), 30s));
  EXPECT_TRUE(site.requests(wechat_result_path).empty());
  // The stranger page was opened from the site's own origin, which differs from the main page's.
  EXPECT_TRUE(driver->received("stranger", "AppCallback").empty()) << "a page of another origin gets no login code";
}

TEST_F(load_hooks_e2e_test, look_alikes_of_the_qq_result_page_load_normally) {
  counting_site site(*driver);
  counting_site default_port(*driver, 80);
  ASSERT_TRUE(default_port.listening()) << "port 80 of the test's own network";
  write_config_ini("[login]\nqq_host=127.0.0.1\n");
  start_until_loaded();

  // The result path appears only inside the query here, so the page itself is "/quoted.html".
  ASSERT_TRUE(driver->open_frame("main", site.origin() + "/quoted.html?next=" + qq_result_path + "?code=AbC1"));
  ASSERT_TRUE(driver->open_frame("main", std::string("http://127.0.0.1") + qq_result_path + "?code=AbC1"));
  EXPECT_TRUE(test_support::wait_until([&] { return !default_port.requests(qq_result_path).empty(); }, 30s))
      << "the host without a port";
  EXPECT_TRUE(test_support::wait_until([&] { return !site.requests("/quoted.html").empty(); }, 30s))
      << "the result path only in the query";
  // Neither look-alike may produce a QQ login push on the main page.
  const auto pushes = driver->received("main", "AppCallback");
  EXPECT_TRUE(std::none_of(pushes.begin(), pushes.end(),
                           [](const std::string& text) { return text.find("auth_qq_login") != std::string::npos; }));
}

TEST_F(load_hooks_e2e_test, a_failed_main_page_is_loaded_again_5_s_later_and_a_failed_frame_changes_nothing) {
  counting_site site(*driver);
  // Both paths break off after the headers from the start, so every try fails until changed.
  site.set_failing("/frame.html", true);
  site.set_failing("/probe.html", true);
  start_until_loaded();

  ASSERT_TRUE(driver->open_frame("main", site.origin() + "/frame.html"));
  ASSERT_TRUE(test_support::wait_until([&] { return !site.requests("/frame.html").empty(); }, 30s));
  ASSERT_TRUE(driver->navigate("main", site.origin() + "/probe.html"));
  // Two requests for the probe page mean one retry happened; its times give the gap.
  ASSERT_TRUE(test_support::wait_until([&] { return site.requests("/probe.html").size() >= 2; }, 60s));
  const auto tries = site.requests("/probe.html");
  // 4900 ms leaves 100 ms of slack under the 5 s delay.
  EXPECT_GE(tries[1] - tries[0], 4900ms) << "the retry waits 5 s";
  // Still one request for the frame after the main page's retry shows failed frames are not
  // retried.
  EXPECT_EQ(site.requests("/frame.html").size(), 1u) << "a failed frame is not loaded again";

  // The page recovers by itself once its site answers again.
  const int loads = driver->loads("main");
  // The next retry now succeeds, so one more load counts and the location is the probe page
  // without a query.
  site.set_failing("/probe.html", false);
  EXPECT_TRUE(wait_for_loads("main", loads + 1));
  EXPECT_EQ(driver->location("main"), site.origin() + "/probe.html");
}

TEST_F(load_hooks_e2e_test, a_game_link_is_opened_and_the_page_reloaded) {
  start_until_loaded();
  const std::string home = main_location();
  const int loads = driver->loads("main");

  // A non-web scheme: the program hands it to xdg-open, whose calls the test folder records.
  ASSERT_TRUE(driver->navigate("main", "h5game://gid=7"));
  EXPECT_TRUE(test_support::wait_until([&] { return !folder->calls_of("xdg-open").empty(); }, 60s));
  // Exactly one call, with the link unchanged.
  EXPECT_EQ(folder->calls_of("xdg-open"), std::vector<std::string>{"h5game://gid=7"});
  EXPECT_TRUE(wait_for_loads("main", loads + 1)) << "the page is reloaded";
  // The reload returns the main page to the location it had before the link.
  EXPECT_EQ(driver->location("main"), home);
}

}  // namespace
}  // namespace olvane_e2e
