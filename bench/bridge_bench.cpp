// Page call round trip through the bridge (page -> native function -> page callback ->
// next call) next to the engine's bare round trip (a user message to the web process and
// its reply), measured in alternating blocks so that both see the same machine load; the
// cost of handing a reply to the page's callback; and the time from start to the first
// page's load end.
// Run under X: scripts/with-display.sh build/bench/bridge_bench
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cpp_lib/framework/cef/web.h"
#include "platform/cef/webkit/cef_webkit.h"
#include "platform/win/gui_thread.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int blocks = 200;
constexpr int calls_per_block = 100;

// The page answers a "go" reply with its next call and stops at "stop". delivery() times, inside
// the page, the two ways a reply can reach a callback: a fresh script per reply (what the
// bridge runs) and a call of the function the page already holds; each sample is the mean
// of one batch, since the page's clock is too coarse for a single call.
const char page[] = R"page(<!doctype html><script>
function cb(r) { if (r.startsWith('{"go":1')) ExcuteCpp('bench', 'x', 'cb'); }
function start() { ExcuteCpp('bench', 'x', 'cb'); }
function delivery() {
  const batches = 100, per_batch = 1000, fresh = [], held = [];
  let received = 0;
  window.bench_cb = function (r) { received += r.length; };
  const reply = i => '{"code":0,"msg":"ok","data":{"n":' + i + '}}';
  for (let b = 0; b < batches; ++b) {
    let t = performance.now();
    for (let i = 0; i < per_batch; ++i) (0, eval)("bench_cb('" + reply(b * per_batch + i) + "')");
    fresh.push((performance.now() - t) * 1000 / per_batch);
    t = performance.now();
    for (let i = 0; i < per_batch; ++i) window['bench_cb'](reply(b * per_batch + i));
    held.push((performance.now() - t) * 1000 / per_batch);
  }
  return fresh.join(',') + ';' + held.join(',');
}
start();
</script>)page";

struct stats {
  double median, p99, min, max;
};

stats summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100], samples.front(), samples.back()};
}

double micros(clock_type::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

std::vector<double> numbers(const std::string& text) {
  std::vector<double> values;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) values.push_back(std::stod(item));
  return values;
}

// Bare engine round trips: a message the web process does not handle is answered at once.
struct bare_round_trips {
  WebKitWebView* view = nullptr;
  std::vector<double>* samples = nullptr;
  std::function<void()> done;
  clock_type::time_point sent;

  void start(std::vector<double>& block_samples, std::function<void()> then) {
    samples = &block_samples;
    done = std::move(then);
    send();
  }
  void send() {
    sent = clock_type::now();
    webkit_web_view_send_message_to_page(view, webkit_user_message_new("bench:ping", nullptr), nullptr, on_reply, this);
  }
  static void on_reply(GObject* view, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<bare_round_trips*>(data);
    self->samples->push_back(micros(clock_type::now() - self->sent));
    if (WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
      g_object_unref(reply);
    if (self->samples->size() < static_cast<size_t>(calls_per_block)) self->send();
    else self->done();
  }
};

// Runs the blocks on the GUI loop: bridge, bare, bridge, bare, ..., then the delivery timing.
class bench_run {
 public:
  explicit bench_run(zorvik::cef::web_t& web) : web_(web), bridge_(blocks), bare_(blocks) {}

  // The native side of each page call; its reply tells the page whether to go on. Like a page
  // function's, it differs from call to call, so no callback script repeats.
  std::string page_call() {
    const auto now = clock_type::now();
    if (last_call_ != clock_type::time_point{}) bridge_[block_].push_back(micros(now - last_call_));
    last_call_ = now;
    if (bridge_[block_].size() < static_cast<size_t>(calls_per_block))
      return "{\"go\":1,\"msg\":\"ok\",\"data\":{\"n\":" + std::to_string(++replies_) + "}}";
    win::post_to_gui_thread([this] { start_bare(); });
    return "stop";
  }

  void delivery_timed(const std::string& result) {
    const size_t split = result.find(';');
    fresh_ = numbers(result.substr(0, split));
    held_ = numbers(result.substr(split + 1));
    PostQuitMessage(0);
  }

  void report() const {
    std::vector<double> ratios, all_bridge, all_bare;
    for (int b = 0; b < blocks; ++b) {
      ratios.push_back(summarise(bridge_[b]).median / summarise(bare_[b]).median);
      all_bridge.insert(all_bridge.end(), bridge_[b].begin(), bridge_[b].end());
      all_bare.insert(all_bare.end(), bare_[b].begin(), bare_[b].end());
    }
    const stats bridge = summarise(all_bridge), bare = summarise(all_bare), ratio = summarise(ratios);
    std::printf("%d blocks of %d page calls, each followed by %d bare messages\n", blocks, calls_per_block, calls_per_block);
    std::printf("page call round trip:   median %.1f us, p99 %.1f us\n", bridge.median, bridge.p99);
    std::printf("bare engine round trip: median %.1f us, p99 %.1f us\n", bare.median, bare.p99);
    std::printf("ratio bridge/bare of the block medians: min %.2f, median %.2f, max %.2f\n", ratio.min, ratio.median,
                ratio.max);
    const stats fresh = summarise(fresh_), held = summarise(held_);
    std::printf("callback delivery in the page (mean per call of %zu batches):\n", fresh_.size());
    std::printf("  fresh script per reply: median %.2f us, p99 %.2f us\n", fresh.median, fresh.p99);
    std::printf("  held function call:     median %.2f us, p99 %.2f us\n", held.median, held.p99);
    std::printf("  share of the page call round trip spent on the fresh script: %.1f%%\n",
                100.0 * (fresh.median - held.median) / bridge.median);
  }

 private:
  void start_bare() {
    bare_trips_.view = cef_webkit::web_view_of(web_.get_browser("bench"));
    bare_trips_.start(bare_[block_], [this] { next_block(); });
  }

  void next_block() {
    last_call_ = {};
    if (++block_ < blocks) web_.execute_js("bench", "start()");
    else web_.execute_js("bench", "ExcuteCpp('delivery', delivery(), '')");
  }

  zorvik::cef::web_t& web_;
  int block_ = 0;
  long replies_ = 0;
  clock_type::time_point last_call_{};
  std::vector<std::vector<double>> bridge_, bare_;
  bare_round_trips bare_trips_;
  std::vector<double> fresh_, held_;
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
  auto web = std::make_unique<zorvik::cef::web_t>(
      [](const std::string&) {},
      [&](const std::string&) {
        if (first_load_end == clock_type::time_point{}) first_load_end = clock_type::now();
      },
      [](const std::string&) { return true; }, [](int, const std::string&, const std::string&, const std::string&) {});
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  web->set_trusted_origins({origin});
  bench_run run(*web);
  web->register_function("bench", [&](const std::string&) { return run.page_call(); });
  web->register_function("delivery", [&](const std::string& result) {
    run.delivery_timed(result);
    return std::string();
  });
  if (!web->initialize(nullptr)) return 1;
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  web->create_browser(nullptr, origin + "/bench.html", [](CefBrowser*) { return std::string("bench"); },
                      RECT{0, 0, 640, 480});

  win::run_message_loop();

  run.report();
  std::printf("start to first load end: %.1f ms\n", micros(first_load_end - start) / 1000.0);

  web.reset();
  CefShutdown();
  server.stop();
  listener.join();
  return 0;
}
