// Browser dialogs over the fake engine, on a headless GUI thread that the test thread pumps,
// with a tick the test sets, the dialogs' log and the debugger output recorded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app_cashier/resources.h"
#include "app_cashier/web_dialog.h"
#include "cpp_lib/framework/cef/browser_counters.h"
#include "cpp_lib/framework/cef/web.h"
#include "platform/cef/fake/cef_fake.h"
#include "platform/win/core/debug_output.h"
#include "platform/win/gui_thread.h"
#include "platform/win/monitors.h"
#include "platform/win/windows.h"
#include "tests/support/gui_thread_fixture.h"

namespace cashier_testing {

class web_dialog_test : public test_support::gui_thread_test {
 protected:
  void SetUp() override {
    gui_thread_test::SetUp();
    // The GUI clock reads `now`, so timers follow advance rather than real time.
    win::set_gui_clock([this] { return now; });
    // The previous sink is kept and put back in TearDown; meanwhile each debugger string lands in
    // debug_output.
    saved_sink = win::set_debug_sink([this](std::string_view text) { debug_output.emplace_back(text); });
    cef_fake::reset();
    // The browser counters are globals, so their values are saved here and restored in TearDown,
    // leaving other tests' counts as they were.
    saved_counts = {zorvik::cef::created_browser_count, zorvik::cef::print_browser_count};
    zorvik::cef::created_browser_count = 0;
    zorvik::cef::print_browser_count = 0;
    add_cashier_resources();
    const auto ignore = [](const std::string&) {};
    // The web object's callbacks ignore their input, and the third answers true to every call.
    web = std::make_unique<zorvik::cef::web_t>(
        ignore, ignore, [](const std::string&) { return true; },
        [](int, const std::string&, const std::string&, const std::string&) {});
    ASSERT_TRUE(web->initialize(nullptr));
    // Dialogs reach the web object and the log through this shell; log lines are kept without
    // their level.
    CefWebDlgBase::set_shell(web.get(), [this](logger::level_t, const std::string& line) { log.push_back(line); });
  }

  void TearDown() override {
    // Dialogs go first, while the shell and the web object they use still exist, and the shell is
    // cleared before the web object is destroyed.
    dialogs.clear();
    CefWebDlgBase::set_shell(nullptr, {});
    web.reset();
    cef_fake::reset();
    zorvik::cef::created_browser_count = saved_counts.first;
    zorvik::cef::print_browser_count = saved_counts.second;
    win::set_monitors({});
    win::set_debug_sink(saved_sink);
    win::set_gui_clock({});
    gui_thread_test::TearDown();
  }

  // A dialog made as the main window makes one, its browser arrived.
  CefWebDlg& open(const std::string& name, RECT rect = {200, 100, 800, 500}, bool resizable = false,
                  bool full_screen = false, bool taskbar_icon = false) {
    auto dialog = std::make_unique<CefWebDlg>("about:blank", nullptr, resizable, full_screen);
    dialog->m_bTaskbarIcon = taskbar_icon;
    dialog->CreateWeb(rect, name, "http://127.0.0.1:9980/" + name + ".html",
                      [this, name](const std::string& text) { created.push_back(name + ":" + text); },
                      [this, name](const std::string& text) { closed.push_back(name + ":" + text); });
    // The fake engine delivers browser creation only when its pending work is run, so by the time
    // open returns the browser exists and the creation callback has fired.
    cef_fake::run_pending();
    // Dialogs live on the heap, so the returned reference stays valid when later opens grow the
    // vector.
    dialogs.push_back(std::move(dialog));
    return *dialogs.back();
  }

  void pump() {
    // Messages are dispatched until pump_messages reports none, so messages posted while others
    // were being handled are delivered too.
    while (win::pump_messages() > 0) {
    }
  }
  // Moving the clock alone fires nothing; the pump afterwards runs the timers that became due.
  void advance(std::chrono::milliseconds step) {
    now += step;
    pump();
  }

  // The browser the engine made last.
  static CefRefPtr<cef_fake::fake_browser> last_browser() { return cef_fake::state().browsers.back(); }

  // Debugger lines must match whole, newline included, whereas log_has accepts any line that
  // contains the text.
  bool debug_has(const std::string& text) const {
    for (const auto& line : debug_output)
      if (line == text) return true;
    return false;
  }
  bool log_has(const std::string& text) const {
    for (const auto& line : log)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  static RECT window_rect(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
  }

  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  std::unique_ptr<zorvik::cef::web_t> web;
  std::vector<std::unique_ptr<CefWebDlg>> dialogs;
  std::vector<std::string> log, debug_output, created, closed;

 private:
  win::debug_sink saved_sink;
  std::pair<int32_t, int32_t> saved_counts;
};

inline std::vector<LONG> edges(const RECT& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }

}  // namespace cashier_testing
