#pragma once
// Drives pages of the running program from a test: the probe page (probe_page_html) asks this
// driver's HTTP server for commands, runs them as page calls through the real bridge and reports
// the replies and every call of its AppCallback and to_browser functions. Pages are told apart by the name in their URL's query
// ("?name=mainIndex"; "main" without one), which they also register their browser under.
// Every limit is stretched by the build's time scale (time_scale.h).
#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/local_http_server.h"

namespace e2e_support {

using namespace std::chrono_literals;

class page_driver {
 public:
  page_driver();
  ~page_driver();
  page_driver(const page_driver&) = delete;
  page_driver& operator=(const page_driver&) = delete;

  // The probe page, reporting to this driver.
  std::string probe_page_html() const;

  // True once the named page asked for a command.
  bool wait_for_page(const std::string& page, std::chrono::milliseconds limit = 60s);
  // Runs window.ExcuteCpp(name, params, callback) in the page; the text its callback received,
  // or nullopt when none came within `limit`.
  std::optional<std::string> call(const std::string& page, const std::string& name, const std::string& params,
                                  std::chrono::milliseconds limit = 30s);
  // Sends the same page calls at once and waits for all replies (nullopt where none came).
  std::vector<std::optional<std::string>> call_all(
      const std::string& page, const std::vector<std::pair<std::string, std::string>>& calls,
      std::chrono::milliseconds limit = 60s);
  // As call, with a callback that then opens `url` with window.open, as a café page does after a
  // native call (a script without a user gesture).
  std::optional<std::string> call_then_open(const std::string& page, const std::string& name, const std::string& params,
                                            const std::string& url, std::chrono::milliseconds limit = 30s);
  // Runs window.UIInt(request) in the page; true once the page ran it.
  bool ui_int(const std::string& page, const std::string& request, std::chrono::milliseconds limit = 30s);

  // The size of the page's view as the page sees it, "<width>x<height>".
  std::optional<std::string> view_size(const std::string& page, std::chrono::milliseconds limit = 30s);
  // Asks the view's size again until it is `size`; the asking is bounded by `limit` too.
  bool wait_for_view_size(const std::string& page, const std::string& size, std::chrono::milliseconds limit = 30s);
  // The text selected in the page (window.getSelection()), empty when none is.
  std::optional<std::string> selected_text(const std::string& page, std::chrono::milliseconds limit = 30s);
  // Adds an iframe showing `url` to the page; true once the page did.
  bool open_frame(const std::string& page, const std::string& url, std::chrono::milliseconds limit = 30s);
  // Sends the page's main frame to `url`; true once the page is about to go.
  bool navigate(const std::string& page, const std::string& url, std::chrono::milliseconds limit = 30s);
  // The address the named page last loaded from; empty before it loaded.
  std::string location(const std::string& page) const;
  // How many times the named page has loaded so far.
  int loads(const std::string& page) const;

  // The texts the program passed to the page's function (AppCallback, to_browser), oldest first.
  std::vector<std::string> received(const std::string& page, const std::string& function) const;
  bool wait_for_received(const std::string& page, const std::string& function, const std::string& text,
                         std::chrono::milliseconds limit = 30s) const;
  // The first push to the page whose JSON object has the given "type", waiting for it.
  std::optional<Json::Value> wait_for_push(const std::string& page, const std::string& type,
                                           std::chrono::milliseconds limit = 30s) const;
  // How many pushes of that type the page received so far.
  int push_count(const std::string& page, const std::string& type) const;

 private:
  int queue(const std::string& page, Json::Value command);
  std::optional<std::string> wait_for_reply(int id, std::chrono::steady_clock::time_point deadline);
  std::optional<std::string> view_size_by(const std::string& page, std::chrono::steady_clock::time_point deadline);
  void serve_next(const httplib::Request& request, httplib::Response& response);
  void serve_report(const httplib::Request& request, httplib::Response& response);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool closing_ = false;
  int next_id_ = 1;
  std::map<std::string, std::deque<Json::Value>> commands_;
  std::set<std::string> polled_;
  std::map<int, std::string> replies_;
  std::map<std::string, int> loads_;
  std::map<std::string, std::string> locations_;
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> received_;  // by page, function
  test_support::local_http_server server_;
};

}  // namespace e2e_support
