// Desktop-layer pages: the native cost of each frame of a 1920 x 1080 page running a CSS
// animation, taken on the engine's own frames (the frame's conversion to a bitmap, the
// premultiply pass on a copy, the alpha-blended draw into the page's window), median and p99;
// then the CPU share of this program, which shows the page as olvane does, and of the engine's
// processes over 30 s.
// Run under X: scripts/with-display.sh build/bench/desktop_layer_bench
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app_olvane/shadow_dialog.h"
#include "bench/gui_loop_bench_support.h"
#include "cpp_lib/framework/cef/web.h"
#include "platform/win/gdi.h"
#include "platform/win/windows.h"
#include "tests/support/local_http_server.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int width = 1920;
constexpr int height = 1080;
constexpr int warm_up_frames = 10;
constexpr int timed_frames = 100;
constexpr auto cpu_period = std::chrono::seconds(30);
constexpr auto give_up_after = std::chrono::seconds(120);

// A transparent page with a half-transparent block that moves and changes colour all the time.
const char page[] = R"page(<!doctype html><html style='background:transparent'><head><style>
body { margin: 0; background: transparent; overflow: hidden }
#block { position: fixed; left: 0; top: 0; width: 960px; height: 540px; background: rgba(200, 40, 80, 0.6);
         animation: move 4s linear infinite alternate }
@keyframes move { from { transform: translate(0, 0); background: rgba(200, 40, 80, 0.6) }
                  to { transform: translate(960px, 540px); background: rgba(40, 160, 200, 0.9) } }
</style></head><body><div id=block></div></body></html>)page";

double millis(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct frame_costs {
  std::vector<double> conversion, premultiply, draw, total;
};

// The native work of one frame, as the page's window does it, each step timed.
void time_frame(HWND window, const void* buffer, int frame_width, int frame_height, frame_costs& costs) {
  const auto start = clock_type::now();
  HBITMAP bitmap = CreateBitmap(frame_width, frame_height, 1, 32, buffer);
  const auto converted = clock_type::now();

  std::vector<std::uint8_t> copy(static_cast<std::size_t>(frame_width) * frame_height * 4);
  std::memcpy(copy.data(), buffer, copy.size());
  const auto copied = clock_type::now();
  premultiply_bgra(copy.data(), frame_width, frame_height, frame_width * 4);
  const auto premultiplied = clock_type::now();

  HDC dc = GetDC(window);
  HDC memory_dc = CreateCompatibleDC(dc);
  HGDIOBJ previous = SelectObject(memory_dc, bitmap);
  AlphaBlend(dc, 0, 0, frame_width, frame_height, memory_dc, 0, 0, frame_width, frame_height,
             BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA});
  SelectObject(memory_dc, previous);
  DeleteDC(memory_dc);
  ReleaseDC(window, dc);
  const auto drawn = clock_type::now();
  DeleteObject(bitmap);

  costs.conversion.push_back(millis(converted - start));
  costs.premultiply.push_back(millis(premultiplied - copied));
  costs.draw.push_back(millis(drawn - premultiplied));
  costs.total.push_back(millis((converted - start) + (drawn - copied)));
}

void report(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  std::printf("%-34s %zu frames: median %7.2f ms, p99 %7.2f ms, max %7.2f ms\n", what, samples.size(),
              samples[samples.size() / 2], samples[samples.size() * 99 / 100], samples.back());
}

// Times the frames the page's browser delivers, then hands each on to the page's window.
bool time_frames(CefShadowDlg& dialog, const std::string& name, frame_costs& costs) {
  CefRefPtr<zorvik::cef::shadow_window> delegate = shadow_window_registry()[name];
  if (!delegate) return false;
  int frames = 0;
  zorvik::cef::shadow_window::paint_callback_t show_frame;
  show_frame = delegate->set_paint_callback([&](const void* buffer, int frame_width, int frame_height) {
    if (++frames > warm_up_frames && frame_width == width && frame_height == height)
      time_frame(dialog.GetSafeHwnd(), buffer, frame_width, frame_height, costs);
    show_frame(buffer, frame_width, frame_height);
  });
  const bool done = bench::pump_until([&] { return costs.total.size() >= timed_frames; }, give_up_after);
  delegate->set_paint_callback(show_frame);
  return done;
}

}  // namespace

int main() {
  if (!win::init_gui_thread(win::gui_backend::gtk)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  test_support::local_http_server server;
  server.server().Get("/page.html",
                      [](const httplib::Request&, httplib::Response& r) { r.set_content(page, "text/html"); });
  auto web = std::make_unique<zorvik::cef::web_t>(
      [](const std::string&) {}, [](const std::string&) {}, [](const std::string&) { return true; },
      [](int, const std::string&, const std::string&, const std::string&) {});
  int status = 1;
  if (web->initialize(nullptr)) {
    add_shadow_dialog_template();
    const std::string name = "bench";
    auto dialog = std::make_unique<CefShadowDlg>(*web, [](logger::level_t, const std::string&) {});
    dialog->create_window(RECT{0, 0, width, height}, name,
                          server.origin() + "/page.html");
    frame_costs costs;
    if (time_frames(*dialog, name, costs)) {
      std::printf("desktop-layer page %dx%d, CSS animation, %d frames per second\n", width, height,
                  zorvik::cef::web_t::shadow_frame_rate);
      report("conversion to a bitmap", costs.conversion);
      report("premultiply pass (on a copy)", costs.premultiply);
      report("alpha-blended draw into the window", costs.draw);
      report("all three", costs.total);
      const auto [own, engine] = bench::gui_loop_cpu_seconds(cpu_period);
      const double seconds = std::chrono::duration<double>(cpu_period).count();
      std::printf("animating for %.0f s: CPU %.2f s in the program (%.1f%% of a core), %.2f s in the engine's "
                  "processes (%.1f%%)\n",
                  seconds, own, 100 * own / seconds, engine, 100 * engine / seconds);
      status = 0;
    } else {
      std::fprintf(stderr, "the page did not deliver %d frames within %lld s\n", timed_frames,
                   static_cast<long long>(give_up_after.count()));
    }
    DestroyWindow(dialog->GetSafeHwnd());
  }
  web.reset();
  CefShutdown();
  return status;
}
