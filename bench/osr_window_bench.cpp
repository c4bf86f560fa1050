// Off-screen page windows: the time from a DOM change in a windowless page to the changed frame
// in its layered window (the page's colour flips, the GUI loop is pumped until the window's
// picture shows the new colour) next to a page call's round trip, and the CPU time that the program and its engine processes
// spend while the page then sits idle, at two window sizes; and, at 1280 x 720, the same change
// timed in blocks that alternate between the page window and a bare off-screen WebKitGTK view of
// the same page (a view in a GtkOffscreenWindow, the change timed to its surface showing it).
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
#include "platform/cef/webkit/cef_webkit.h"
#include "platform/win/gui_thread.h"
#include "platform/win/windows.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int warm_up_changes = 20;
constexpr int timed_changes = 300;
constexpr auto idle_period = std::chrono::seconds(5);
constexpr auto give_up_after = std::chrono::seconds(30);
constexpr int compared_blocks = 10;
constexpr int changes_per_block = 30;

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

// The bare engine: a view in an off-screen window drawing into memory, nothing else.
class bare_view {
 public:
  bare_view(const std::string& url, int width, int height) : window_(gtk_offscreen_window_new()) {
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_realize(window_);
    g_signal_connect(gtk_widget_get_window(window_), "create-surface",
                     G_CALLBACK(+[](GdkWindow*, int w, int h, gpointer) {
                       return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
                     }),
                     nullptr);
    gtk_widget_show_all(window_);
    webkit_web_view_load_uri(view_, url.c_str());
  }
  ~bare_view() { gtk_widget_destroy(window_); }
  bare_view(const bare_view&) = delete;
  bare_view& operator=(const bare_view&) = delete;

  void run(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  // Whether the middle of the view's picture has the colour (0xAARRGGBB).
  bool shows(std::uint32_t argb) const {
    cairo_surface_t* surface = gtk_offscreen_window_get_surface(GTK_OFFSCREEN_WINDOW(window_));
    if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return false;
    cairo_surface_flush(surface);
    const int x = cairo_image_surface_get_width(surface) / 2, y = cairo_image_surface_get_height(surface) / 2;
    const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    return reinterpret_cast<const std::uint32_t*>(row)[x] == argb;
  }

 private:
  GtkWidget* window_;
  WebKitWebView* view_ = nullptr;
};

// Milliseconds from each colour change to `shows` holding for the new colour.
template <class Change, class Shows>
std::vector<double> time_changes_with(int count, int& flips, Change change, Shows shows) {
  std::vector<double> samples;
  for (int i = 0; i < count; ++i) {
    const colour& next = colours[flips++ % 2];
    const auto start = clock_type::now();
    change(std::string("paint('") + next.css + "')");
    if (!pump_until([&] { return shows(next.shown); })) return {};
    samples.push_back(millis(clock_type::now() - start));
  }
  return samples;
}

double median_of(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// Alternating blocks of changes in the page window and in the bare view; the ratio of each
// block pair's medians.
void compare_with_bare(zorvik::cef::web_t& web, HWND window, const std::string& name, const std::string& url,
                       int width, int height) {
  bare_view bare(url, width, height);
  if (!pump_until([&] { return bare.shows(0xFF000080u); })) {
    std::printf("bare view: the page did not show\n");
    return;
  }
  int window_flips = 0, bare_flips = 0;
  std::vector<double> ratios, window_all, bare_all;
  for (int block = 0; block < compared_blocks; ++block) {
    const auto in_window = time_changes_with(changes_per_block, window_flips,
                                             [&](const std::string& js) { web.execute_js(name, js); },
                                             [&](std::uint32_t argb) { return window_shows(window, width, height, argb); });
    const auto in_bare = time_changes_with(changes_per_block, bare_flips, [&](const std::string& js) { bare.run(js); },
                                           [&](std::uint32_t argb) { return bare.shows(argb); });
    if (in_window.empty() || in_bare.empty()) {
      std::printf("bare comparison: a change did not arrive\n");
      return;
    }
    ratios.push_back(median_of(in_window) / median_of(in_bare));
    window_all.insert(window_all.end(), in_window.begin(), in_window.end());
    bare_all.insert(bare_all.end(), in_bare.begin(), in_bare.end());
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("%dx%d: %d alternating blocks of %d changes: page window median %.2f ms, bare view median %.2f ms; "
              "ratio of the block medians: min %.2f, median %.2f, max %.2f\n",
              width, height, compared_blocks, changes_per_block, median_of(window_all), median_of(bare_all),
              ratios.front(), ratios[ratios.size() / 2], ratios.back());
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
      if (size.width == 1280) compare_with_bare(*web, window, name, url, size.width, size.height);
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
