// Page call round trip through the bridge (page -> native function -> page callback ->
// next call), next to the engine's bare round trip (a user message to the web process and
// its reply), in one run; and the time from start to the first page's load end.
// Run under X: scripts/with-display.sh build/bench/bridge_bench
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "cpp_lib/framework/cef/web.h"
#include "platform/cef/webkit/cef_webkit.h"
#include "platform/win/gui_thread.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int calls = 10000;

const char page[] = R"(<!doctype html><script>
let left = )" "10001" R"(;
function cb(r) { if (--left > 0) ExcuteCpp('bench', 'x', 'cb'); }
ExcuteCpp('bench', 'x', 'cb');
</script>)";

struct stats {
  double median_us, p99_us;
};

stats summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

double micros(clock_type::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Bare engine round trips: a message the web process does not handle is answered at once.
struct raw_round_trips {
  WebKitWebView* view;
  std::vector<double> samples;
  clock_type::time_point sent;

  void send() {
    sent = clock_type::now();
    webkit_web_view_send_message_to_page(view, webkit_user_message_new("bench:ping", nullptr), nullptr, on_reply, this);
  }
  static void on_reply(GObject* view, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<raw_round_trips*>(data);
    self->samples.push_back(micros(clock_type::now() - self->sent));
    if (WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
      g_object_unref(reply);
    if (self->samples.size() < calls) self->send();
    else PostQuitMessage(0);
  }
};

}  // namespace

int main() {
  const auto start = clock_type::now();
  if (!win::init_gui_thread(win::gui_backend::gtk)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  httplib::Server server;
  server.Get("/bench.html", [](const httplib::Request&, httplib::Response& r) { r.set_content(page, "text/html"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.listen_after_bind(); });

  clock_type::time_point first_load_end{};
  zorvik::cef::web_t web([](const std::string&) {},
                         [&](const std::string&) {
                           if (first_load_end == clock_type::time_point{}) first_load_end = clock_type::now();
                         },
                         [](const std::string&) { return true; },
                         [](int, const std::string&, const std::string&, const std::string&) {});
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  web.set_trusted_origins({origin});
  std::vector<double> bridge;
  clock_type::time_point last_call{};
  raw_round_trips raw{nullptr, {}, {}};
  web.register_function("bench", [&](const std::string&) {
    const auto now = clock_type::now();
    if (last_call != clock_type::time_point{}) bridge.push_back(micros(now - last_call));
    last_call = now;
    if (bridge.size() == static_cast<size_t>(calls)) {  // then the bare round trips, on the same loop
      raw.view = cef_webkit::web_view_of(web.get_browser("bench"));
      win::post_to_gui_thread([&] { raw.send(); });
    }
    return std::string("ok");
  });
  if (!web.initialize(nullptr)) return 1;
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  web.create_browser(nullptr, origin + "/bench.html", [](CefBrowser*) { return std::string("bench"); }, RECT{0, 0, 640, 480});

  win::run_message_loop();

  const stats b = summarise(bridge), r = summarise(raw.samples);
  std::printf("page call round trip (%d calls): median %.1f us, p99 %.1f us\n", calls, b.median_us, b.p99_us);
  std::printf("raw engine round trip (%d messages): median %.1f us, p99 %.1f us\n", calls, r.median_us, r.p99_us);
  std::printf("ratio bridge/raw: median %.2f, p99 %.2f\n", b.median_us / r.median_us, b.p99_us / r.p99_us);
  std::printf("start to first load end: %.1f ms\n", micros(first_load_end - start) / 1000.0);

  CefShutdown();
  server.stop();
  listener.join();
  return 0;
}
