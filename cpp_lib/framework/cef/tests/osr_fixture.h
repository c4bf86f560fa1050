// A shell over the fake engine with a headless GUI thread on the test thread, for off-screen
// windows: creates them, lets their browsers arrive and records the debugger output.
#pragma once

#include <string>
#include <vector>

#include "cpp_lib/framework/cef/osr_window.h"
#include "cpp_lib/framework/cef/tests/fixture.h"
#include "platform/win/core/debug_output.h"
#include "platform/win/gui_thread.h"
#include "platform/win/input.h"
#include "platform/win/messages.h"
#include "platform/win/core/session.h"
#include "platform/win/window.h"

namespace zorvik::cef::testing {

// A top-level window of a class of its own with the default window procedure.
inline HWND plain_window(const wchar_t* class_name, const wchar_t* title, RECT rect,
                         DWORD style = WS_POPUP | WS_VISIBLE) {
  WNDCLASSEXW window_class;
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.lpszClassName = class_name;
  RegisterClassExW(&window_class);  // fails harmlessly when an earlier test registered it
  return CreateWindowExW(0, class_name, title, style, rect.left, rect.top, rect.right - rect.left,
                         rect.bottom - rect.top, nullptr, nullptr, nullptr, nullptr);
}

class osr_test : public shell_test {
 protected:
  void SetUp() override {
    // A private session: windows of tests running in other processes are never found.
    saved_session = win::session_directory();
    win::set_session_directory(dir.file("session").string());
    ASSERT_TRUE(win::init_gui_thread(win::gui_backend::headless));
    saved_sink = win::set_debug_sink([this](std::string_view text) { debug_output.emplace_back(text); });
    shell_test::SetUp();
    make_shell();
  }
  void TearDown() override {
    win::shutdown_gui_thread();  // destroys the windows the test left
    win::set_session_directory(saved_session);
    shell_test::TearDown();
    win::set_debug_sink(saved_sink);
    freeze_moves = false;
    for (int key : touched_keys) win::set_key_state(key, false, false);
  }

  // A window for a page named name at (100, 100) of 400 x 300, its browser requested.
  HWND create(const std::string& name = "pop", RECT drag_zone = RECT{}, bool show_when_created = true,
              bool show_in_taskbar = false) {
    return create_osr_window(*web, RECT{100, 100, 500, 400}, name, [this] { ++created_calls; },
                             trusted + "/pop.html", true, show_in_taskbar, show_when_created, drag_zone);
  }

  // The browser the engine made last, reported created and sized to its window.
  CefRefPtr<cef_fake::fake_browser> arrive() {
    cef_fake::run_pending();
    auto browser = cef_fake::state().browsers.back();
    cef_fake::ask_view_rect(browser);
    return browser;
  }

  LRESULT send(HWND window, UINT message, WPARAM wparam = 0, LPARAM lparam = 0) {
    return SendMessageW(window, message, wparam, lparam);
  }

  // The key state GetKeyState reports; put back when the test ends.
  void set_key(int key, bool down, bool toggled = false) {
    touched_keys.push_back(key);
    win::set_key_state(key, down, toggled);
  }

  bool debug_has(const std::string& text) const {
    for (const auto& line : debug_output)
      if (line == text) return true;
    return false;
  }

  std::vector<std::string> debug_output;
  int created_calls = 0;

 private:
  win::debug_sink saved_sink;
  std::string saved_session;
  std::vector<int> touched_keys;
};

}  // namespace zorvik::cef::testing
