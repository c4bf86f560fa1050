#pragma once
// A local HTTP server for the benchmarks that time page loads: it serves a page of the size of a
// small application page (some layout, a script, a stylesheet) at a path, and records when each
// load end was reported (the page tells its load end to this server, whoever served it).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/local_http_server.h"

namespace bench {

class load_end_server {
 public:
  using clock_type = std::chrono::steady_clock;

  explicit load_end_server(const std::string& path) : path_(path) {
    http_.server().Get(path, [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(page(), "text/html; charset=utf-8");
    });
    http_.server().Post("/loaded", [this](const httplib::Request&, httplib::Response&) {
      std::lock_guard lock(mutex_);
      loads_.push_back(clock_type::now());
      changed_.notify_all();
    });
  }
  std::string url() const { return http_.origin() + path_; }
  // The time of the next load end after the `seen` ones; nullopt after `limit`.
  std::optional<clock_type::time_point> next_load(std::size_t seen, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return loads_.size() > seen; })) return std::nullopt;
    return loads_[seen];
  }
  // Runs `request` (false: it failed) and times it to the next load end, in milliseconds;
  // nullopt when the request failed or no load end came within `limit`.
  std::optional<double> ms_to_next_load(const std::function<bool()>& request, std::chrono::milliseconds limit) {
    const std::size_t seen = loads();
    const auto started = clock_type::now();
    if (!request()) return std::nullopt;
    const auto loaded = next_load(seen, limit);
    if (!loaded) return std::nullopt;
    return std::chrono::duration<double, std::milli>(*loaded - started).count();
  }
  // The page it serves: a small application page that reports its load end to this server, also
  // when another server serves it (the request is sent whatever the page may read of the answer).
  std::string page() const {
    std::string text = page_html;
    return text.replace(text.find(report_url_mark), std::string_view(report_url_mark).size(), http_.origin() + "/loaded");
  }
  std::size_t loads() {
    std::lock_guard lock(mutex_);
    return loads_.size();
  }

 private:
  static constexpr const char* report_url_mark = "@report_url@";
  static constexpr const char* page_html = R"page(<!doctype html><html><head><meta charset="utf-8"><title>收银台</title>
<style>body{font-family:sans-serif;margin:0}header{background:#246;color:#fff;padding:8px}
td{border:1px solid #ccc;padding:4px}</style></head><body><header>收银台</header>
<table id=t></table><script>
const t = document.getElementById('t');
for (let i = 0; i < 200; ++i) t.insertRow().insertCell().textContent = 'row ' + i;
window.addEventListener('load', function () { fetch('@report_url@', {method: 'POST'}); });
</script></body></html>)page";

  std::string path_;
  test_support::local_http_server http_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<clock_type::time_point> loads_;
};

}  // namespace bench
