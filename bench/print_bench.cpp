// Printing: from a receipt's commit to its job at the print server, one receipt at a time and
// as a burst, next to what the engine needs for it at the same size (576 x 800 pixels, 80 mm at
// 203 dpi): the bare snapshot of a page already loaded, and a load plus snapshot through the
// off-screen renderer; the first receipt of a new queue (its browser's start) separately. Runs
// its own print server with pass-through queues and the real renderer.
// Run under X: scripts/with-display.sh build/bench/print_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "app_cashier/print/invoice_manager.h"
#include "app_cashier/print/printer_page_calls.h"
#include "app_cashier/print/psqr.h"
#include "cpp_lib/framework/cef/app.h"
#include "cpp_lib/framework/text_convert.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/cef_url.h"
#include "platform/print/spooler.h"
#include "platform/win/gui_thread.h"
#include "tests/support/printed_output.h"
#include "tests/support/temp_app_dir.h"
#include "tests/support/test_print_server.h"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;
constexpr int width = 576;
constexpr int height = 800;
constexpr int serial_receipts = 100;
constexpr int burst_receipts = 100;
constexpr int engine_samples = 100;
constexpr int new_queues = 3;
constexpr auto give_up_after = 60s;

double millis(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct summary {
  double median = 0, p99 = 0;
};
summary summarise(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  // Picks index min(size-1, share*size) of the sorted samples. With 100 samples the median is
  // index 50 and p99 is index 99, the largest; with the 3 first receipts, 0.99*3 = 2.97 gives
  // index 2, also the largest. An empty vector gives zeros.
  const auto at = [&](double share) { return samples[std::min(samples.size() - 1, static_cast<size_t>(share * samples.size()))]; };
  return {at(0.5), at(0.99)};
}
void report(const char* what, const std::vector<double>& samples) {
  const summary s = summarise(samples);
  std::printf("%-44s n=%-4zu median %7.1f ms   p99 %7.1f ms\n", what, samples.size(), s.median, s.p99);
}

// Runs the GUI thread's message loop on the caller until `done` holds, so every wait in the bench
// sees callbacks delivered on this thread. When a pump handles nothing it sleeps 1 ms instead of
// spinning. The predicate is checked before the deadline, and false is returned after
// give_up_after.
template <class Predicate>
bool pump_until(Predicate done) {
  const auto deadline = clock_type::now() + give_up_after;
  while (!done()) {
    if (clock_type::now() >= deadline) return false;
    if (win::pump_messages() == 0) std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A receipt of varied rows with CJK text; `n` varies the content.
std::string receipt_fragment(int n) {
  // n changes the item numbers ((n*7+i)%97), the quantities (1 to 4) and the prices (3 to 42 .50),
  // so successive receipts differ in content.
  std::string rows = "<h3>收银小票 No." + std::to_string(n) + "</h3><table style=\"width:100%;font-size:18px\">";
  for (int i = 0; i < 14; ++i)
    rows += "<tr><td>商品" + std::to_string((n * 7 + i) % 97) + " 饮料/零食</td><td>x" + std::to_string(1 + (n + i) % 4) +
            "</td><td>¥" + std::to_string(3 + (n * i) % 40) + ".50</td></tr>";
  return rows + "</table><div style=\"height:30px;background:#000;margin-top:10px\"></div><p>谢谢惠顾</p>";
}

std::string commit_params(const std::string& printer, int n) {
  Json::Value request;
  request["name"] = printer;
  request["code"] = receipt_fragment(n);
  request["addon"] = "";
  // For the 576 x 800 page this asks for w = 556 and h = 760.
  request["w"] = width - 20;
  request["h"] = height - 40;
  return Json::writeString(Json::StreamWriterBuilder(), request);
}

class bench {
 public:
  // Members are built in declaration order, so `server` exists before `environment` is made from
  // it. The print client is pointed at that server's socket before anything commits.
  bench() : environment(server) { print::set_print_server(server.socket_path()); }

  bool start() {
    if (!server.started()) return false;
    // The manager starts only after CefInitialize succeeds, and stop() stops it before
    // CefShutdown.
    if (!CefInitialize(CefMainArgs(), CefSettings(), new zorvik::cef::app_t(), nullptr)) return false;
    manager->start();
    return true;
  }
  void stop() {
    manager->stop();
    CefShutdown();
  }

  // Commits one receipt; the time until its job is at the print server.
  std::optional<double> one_receipt(const std::string& queue, int n) {
    // The job count is taken first, so the wait looks for a job beyond those already in the queue,
    // not for earlier ones.
    const size_t before = test_support::queue_jobs(server, queue).size();
    const auto start = clock_type::now();
    commit(queue, n);
    // After 60 s with no new job the sample is nullopt, and the callers leave it out.
    if (!pump_until([&] { return test_support::queue_jobs(server, queue).size() > before; })) return std::nullopt;
    return millis(clock_type::now() - start);
  }

  std::vector<double> first_receipts() {
    std::vector<double> samples;
    for (int i = 0; i < new_queues; ++i) {
      const std::string queue = "new_queue_" + std::to_string(i);
      // A queue that cannot be added ends the run with an empty result, which also drops samples
      // already taken.
      if (!server.add_queue(queue)) return {};
      if (auto time = one_receipt(queue, i)) samples.push_back(*time);
    }
    return samples;
  }

  std::vector<double> serial() {
    std::vector<double> samples;
    // This reuses new_queue_0, which first_receipts created, so serial() must run after it. main
    // keeps that order.
    for (int i = 0; i < serial_receipts; ++i)
      if (auto time = one_receipt("new_queue_0", i)) samples.push_back(*time);
    return samples;
  }

  // Every receipt committed at once; each one's time from the burst's start to its job.
  std::vector<double> burst(double& per_second) {
    // This also relies on a queue that first_receipts created.
    const std::string queue = "new_queue_1";
    const size_t before = test_support::queue_jobs(server, queue).size();
    const auto start = clock_type::now();
    for (int i = 0; i < burst_receipts; ++i) commit(queue, i);
    std::vector<double> samples;
    pump_until([&] {
      // Each check records the current time once for every job that has appeared since the last
      // check. Jobs that arrive between two checks get the same time, so the samples stay in
      // ascending order.
      const size_t jobs = test_support::queue_jobs(server, queue).size() - before;
      while (samples.size() < jobs) samples.push_back(millis(clock_type::now() - start));
      return jobs >= burst_receipts;
    });
    // Throughput is count / time of the last job. For example, 100 jobs with the last at 2000 ms
    // give 100*1000/2000 = 50 per second. After a timeout it covers only the jobs that arrived.
    per_second = samples.empty() ? 0 : samples.size() * 1000.0 / samples.back();
    return samples;
  }

  // Loads plus snapshots through the renderer, and snapshots alone of the loaded page.
  void engine(std::vector<double>& loads, std::vector<double>& snapshots) {
    std::vector<std::wstring> pages;
    // Two pages are written, and the loads alternate between them, so consecutive loads never show
    // the same page.
    for (int i = 0; i < 2; ++i) {
      folder.write_file("pages/p" + std::to_string(i) + ".html",
                        invoice::page_text(false, receipt_fragment(i)));
      pages.push_back(utf8_to_wstring(folder.file("pages/p" + std::to_string(i) + ".html").string()));
    }
    zorvik::psqr_t renderer;
    int delivered = 0;
    // Either callback counts as a delivery, so a load is timed as soon as one of them fires.
    renderer.init([&](int32_t, const uint8_t*, int, int) { ++delivered; }, [&](int32_t, int) { ++delivered; });
    // The renderer must be created before the first load is timed, so its start-up is not in the
    // samples.
    if (!pump_until([&] { return renderer.created(); })) return;
    for (int i = 0; i < engine_samples; ++i) {
      const int before = delivered;
      const auto start = clock_type::now();
      renderer.load(i, pages[i % 2], width, height);
      if (!pump_until([&] { return delivered > before; })) return;
      loads.push_back(millis(clock_type::now() - start));
    }
    renderer.close();
    snapshots = bare_snapshots(pages[0]);
  }

 private:
  // A windowless browser at 5 frames a second showing the page: each sample is the time from
  // showing the hidden view to its first frame.
  std::vector<double> bare_snapshots(const std::wstring& page);

  void commit(const std::string& queue, int n) {
    zorvik::printer_receipt_commit(*manager, [](logger::level_t, const std::string&) {}, commit_params(queue, n));
  }

 public:
  test_support::temp_app_dir folder;
  test_support::test_print_server server;
  test_support::print_client_environment environment;
  invoice_manager_t* const manager = invoice_manager_t::instance();
};

// A single object serves as the client and as all three handlers, each getter returning `this`.
// Its fields are read by bare_snapshots' pump predicates.
class frame_counter : public CefClient, public CefRenderHandler, public CefLifeSpanHandler, public CefLoadHandler {
 public:
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  bool GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override {
    // The view is fixed at the receipt size, which is what OnPaint checks before counting a frame.
    rect = {0, 0, width, height};
    return true;
  }
  void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t, const std::vector<CefRect>&, const void*, int w,
               int h) override {
    // Only full-size paints count as frames.
    if (w == width && h == height) ++frames;
  }
  void OnAfterCreated(CefRefPtr<CefBrowser> created) override { browser = created; }
  void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int) override { loaded = true; }

  CefRefPtr<CefBrowser> browser;
  bool loaded = false;
  int frames = 0;
};

std::vector<double> bench::bare_snapshots(const std::wstring& page) {
  CefRefPtr<frame_counter> client = new frame_counter();
  CefWindowInfo info;
  info.SetAsWindowless(nullptr);
  CefBrowserSettings settings;
  // At 5 frames a second a frame is due about every 200 ms, and that rate bounds how soon a shown
  // view can paint.
  settings.windowless_frame_rate = 5;
  const std::string url = file_url_of(wstring_to_utf8(page));
  std::vector<double> samples;
  // Sampling begins only once the browser exists, its page has loaded and one frame has been
  // painted, so each sample times a re-show, not the first load.
  if (!CefBrowserHost::CreateBrowser(info, client, url, settings, nullptr) ||
      !pump_until([&] { return client->browser && client->loaded && client->frames > 0; }))
    return samples;
  for (int i = 0; i < engine_samples; ++i) {
    client->browser->GetHost()->WasHidden(true);
    pump_until([&] { return true; });
    const int before = client->frames;
    const auto start = clock_type::now();
    client->browser->GetHost()->WasHidden(false);
    // A re-show that produces no frame within the limit ends the loop and keeps the samples taken
    // so far.
    if (!pump_until([&] { return client->frames > before; })) break;
    samples.push_back(millis(clock_type::now() - start));
  }
  // The close is forced, and the reference is dropped so the browser can be released before
  // CefShutdown.
  client->browser->GetHost()->CloseBrowser(true);
  client->browser = nullptr;
  return samples;
}

}  // namespace

int main() {
  // GUI messages go through the GTK backend, which needs an X display, so the bench stops when
  // there is none.
  if (!win::init_gui_thread(win::gui_backend::gtk)) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  bench run;
  if (!run.start()) {
    std::fprintf(stderr, "the print server or the engine did not start\n");
    return 1;
  }
  std::vector<double> loads, snapshots;
  // The engine is measured first. first_receipts must come before serial and burst because it
  // creates the queues they use.
  run.engine(loads, snapshots);
  const auto first = run.first_receipts();
  const auto serial = run.serial();
  double per_second = 0;
  const auto burst = run.burst(per_second);
  run.stop();

  std::printf("Receipts of %d x %d pixels with CJK text, pass-through queues of a private cupsd:\n", width, height);
  report("bare engine snapshot of a loaded page", snapshots);
  report("load plus snapshot (renderer)", loads);
  report("first receipt of a new queue (browser start)", first);
  report("commit -> job submitted, one at a time", serial);
  report("commit -> job submitted, burst", burst);
  std::printf("burst throughput: %.1f receipts per second\n", per_second);
  const summary s = summarise(serial), l = summarise(loads), b = summarise(snapshots);
  // summarise gives zeros for empty samples, so this guard keeps the ratios from dividing by zero
  // when the engine produced no samples.
  if (l.median > 0 && b.median > 0)
    std::printf("ratios (median): one at a time / load+snapshot %.1f, load+snapshot / bare snapshot %.1f\n",
                s.median / l.median, l.median / b.median);
  // The GUI thread is shut down only after run.stop() has shut CEF down.
  win::shutdown_gui_thread();
  return 0;
}
