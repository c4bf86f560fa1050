// Off-screen page windows: the time from a DOM change in a windowless page to the changed frame
// in its layered window (the page's colour flips, the GUI loop is pumped until the window's
// picture shows the new colour) next to a page call's round trip, and the CPU time that the program and its engine processes
// spend while the page then sits idle, at two window sizes.
// Run under X: scripts/with-display.sh build/bench/osr_window_bench
#include <httplib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/gui_loop_bench_support.h"
#include "cpp_lib/framework/cef/osr_window.h"
#include "cpp_lib/framework/cef/web.h"
#include "platform/win/gui_thread.h"
#include "platform/win/windows.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int warm_up_changes = 20;
constexpr int timed_changes = 300;
constexpr auto idle_period = std::chrono::seconds(5);
constexpr auto give_up_after = std::chrono::seconds(30);

// A transparent page with one opaque block over all of it; paint(c) gives the block colour c.
const char page[] = R"page(<!doctype html><html style='background:transparent'>
<body style='margin:0;background:transparent'>
<div id=block style='position:fixed;inset:0;background:#000080'></div>
<script>function paint(c) { document.getElementById('block').style.background = c; }</script>
</body></html>)page";

struct colour {
  const char* css;
  std::uint32_t shown;  // 0xAARRGGBB in the layered window
};
constexpr colour colours[] = {{"#c02040", 0xFFC02040u}, {"#20a060", 0xFF20A060u}};

double millis(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <class Predicate>
bool pump_until(Predicate done) {
  return bench::pump_until(done, give_up_after);
}

bool window_shows(HWND window, int width, int height, std::uint32_t argb) {
  const auto frame = win::layered_frame_of(window);
  return frame && frame->width == width && frame->height == height && frame->pixel(width / 2, height / 2) == argb;
}

// Milliseconds from each colour change to the window showing it.
std::vector<double> time_changes(zorvik::cef::web_t& web, HWND window, const std::string& name, int width, int height) {
  std::vector<double> samples;
  for (int i = 0; i < warm_up_changes + timed_changes; ++i) {
    const colour& next = colours[i % 2];
    const auto start = clock_type::now();
    web.execute_js(name, std::string("paint('") + next.css + "')");
    if (!pump_until([&] { return window_shows(window, width, height, next.shown); })) return {};
    if (i >= warm_up_changes) samples.push_back(millis(clock_type::now() - start));
  }
  return samples;
}

// Milliseconds of a script's round trip to the page and back through a page call, without
// drawing: the share of a change's time that is messaging.
std::vector<double> time_round_trips(zorvik::cef::web_t& web, const std::string& name, const int& acks) {
  std::vector<double> samples;
  for (int i = 0; i < warm_up_changes + timed_changes; ++i) {
    const int before = acks;
    const auto start = clock_type::now();
    web.execute_js(name, "ExcuteCpp('ack', '', '')");
    if (!pump_until([&] { return acks > before; })) return {};
    if (i >= warm_up_changes) samples.push_back(millis(clock_type::now() - start));
  }
  return samples;
}

void report(const char* label, const char* what, std::vector<double> samples) {
  if (samples.empty()) {
    std::printf("%s: %s: did not complete\n", label, what);
    return;
  }
  std::sort(samples.begin(), samples.end());
  std::printf("%s: %s, %zu samples: median %.2f ms, p99 %.2f ms, max %.2f ms\n", label, what, samples.size(),
              samples[samples.size() / 2], samples[samples.size() * 99 / 100], samples.back());
}

// Opens a page window of the size and waits for its first frame; null when it does not come.
HWND open_window(zorvik::cef::web_t& web, const std::string& url, const std::string& name, int width, int height) {
  HWND window = zorvik::cef::create_osr_window(web, RECT{40, 40, 40 + width, 40 + height}, name, [] {}, url, false,
                                               false, true, RECT{});
  if (!window || !pump_until([&] { return window_shows(window, width, height, 0xFF000080u); })) return nullptr;
  return window;
}

}  // namespace

int main() {
  if (!win::init_gui_thread(win::gui_backend::gtk)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  httplib::Server server;
  server.Get("/page.html", [](const httplib::Request&, httplib::Response& r) { r.set_content(page, "text/html"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/page.html";

  auto web = std::make_unique<zorvik::cef::web_t>(
      [](const std::string&) {}, [](const std::string&) {}, [](const std::string&) { return true; },
      [](int, const std::string&, const std::string&, const std::string&) {});
  int acks = 0;
  web->set_trusted_origins({"http://127.0.0.1:" + std::to_string(port)});
  web->register_function("ack", [&acks](const std::string&) {
    ++acks;
    return std::string();
  });
  int status = 0;
  if (!web->initialize(nullptr)) {
    status = 1;
  } else {
    const struct {
      const char* label;
      int width, height;
    } sizes[] = {{"400x300", 400, 300}, {"1280x720", 1280, 720}};
    for (const auto& size : sizes) {
      const std::string name = std::string("bench") + size.label;
      HWND window = open_window(*web, url, name, size.width, size.height);
      if (!window) {
        std::printf("%s: the window did not show the page\n", size.label);
        status = 1;
        continue;
      }
      report(size.label, "DOM change to changed frame in the window",
             time_changes(*web, window, name, size.width, size.height));
      report(size.label, "page call round trip without drawing", time_round_trips(*web, name, acks));
      const auto [own, others] = bench::gui_loop_cpu_seconds(idle_period);
      const double seconds = std::chrono::duration<double>(idle_period).count();
      std::printf("%s: idle page for %.0f s: CPU %.3f s in this process (%.1f%% of a core), %.3f s in the engine's "
                  "other processes (%.1f%%)\n",
                  size.label, seconds, own, 100 * own / seconds, others, 100 * others / seconds);
      DestroyWindow(window);
    }
  }
  web.reset();
  CefShutdown();
  server.stop();
  listener.join();
  return status;
}
