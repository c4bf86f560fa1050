// Global hotkeys the pages register, pressed on the desktop through XTEST.
#include <gtest/gtest.h>

#include "app_cashier/tests/e2e/probe_console.h"
#include "tests/support/e2e/x_desktop.h"
#include "tests/support/wait_until.h"

namespace cashier_e2e {
namespace {

// The exact answer expected from register_hotkeys: code 0, data holding the JSON string "okay"
// encoded once more as a string, and an empty msg.
const std::string okay = R"({"code":0,"data":"\"okay\"","msg":""})";

class hotkeys_e2e_test : public probe_console_test {
 protected:
  // How many times the application log says that a "hotkey_call_out" hotkey fired.
  int call_outs() const {
    int count = 0;
    // Each matching line adds 1 through the bool-to-int conversion, and the whole log is read
    // again on every call, so the count covers every firing since the console started.
    for (const auto& line : folder->log_lines("app_cashier")) count += line.message.starts_with("onhotkey activeWnd:");
    return count;
  }
  bool wait_for_call_outs(int count) const {
    // Waits for at least `count`, not exactly `count`, so an exact check made afterwards can still
    // catch extra firings.
    return test_support::wait_until([&] { return call_outs() >= count; }, 60s);
  }
};

TEST_F(hotkeys_e2e_test, a_registered_combination_fires_and_moves_with_its_oper) {
  start_probe_console();
  ASSERT_EQ(call("register_hotkeys", R"({"keys":"Ctrl+Shift+F9","oper":"hotkey_call_out"})"), okay);
  ASSERT_TRUE(wait_for_app_line("info", "register hotkey hotkey_call_out success."));

  press_keys("ctrl+shift+F9");
  ASSERT_TRUE(wait_for_call_outs(1)) << "the hotkey did not fire";
  EXPECT_TRUE(console->wait_for_log("app_cashier", "] [info] hForegroundWnd:"));

  // The system holds the combination already.
  EXPECT_EQ(call("register_hotkeys", R"({"keys":" ctrl + shift + f9 ","oper":"second"})"), okay);
  // The call still answers okay; the refused registration shows only as a warning line in the log.
  EXPECT_TRUE(wait_for_app_line("warning", "register hotkey second failed."));

  // Registering the oper again moves it: the old combination is free, the new one fires.
  EXPECT_EQ(call("register_hotkeys", R"({"keys":"alt+shift+F10","oper":"hotkey_call_out"})"), okay);
  // The old combination is pressed before the new one, so if it still fired, the count would be
  // higher than 2 and the exact check below would fail.
  press_keys("ctrl+shift+F9");
  press_keys("alt+shift+F10");
  ASSERT_TRUE(wait_for_call_outs(2)) << "the moved hotkey did not fire";
  EXPECT_EQ(call_outs(), 2) << "the old combination still fires";
}

TEST_F(hotkeys_e2e_test, alt_m_opens_a_message_box_that_return_dismisses) {
  start_probe_console();
  ASSERT_EQ(call("register_hotkeys", R"({"keys":"alt+M","oper":"hotkey_call_out"})"), okay);
  ASSERT_TRUE(wait_for_app_line("info", "register hotkey hotkey_call_out success."));

  const auto before = visible_windows(console->pid());  // the tray icon
  press_keys("alt+m");
  // Only a window missing from `before` counts as the box, so the tray icon is never taken for it.
  const auto box = wait_for_new_window(console->pid(), before);
  ASSERT_TRUE(box) << "no message box";
  EXPECT_TRUE(test_support::wait_until([&] { return xdotool({"getactivewindow"}) == std::vector<std::string>{*box}; }))
      << "the message box did not get the keyboard";
  press_keys("Return");
  EXPECT_TRUE(test_support::wait_until([&] { return !window_visible(*box); })) << "Return left the box open";
  // Alt+M is registered for hotkey_call_out, yet the press must only open the box and log no
  // call-out.
  EXPECT_EQ(call_outs(), 0) << "Alt+M toggled the main page instead";
  EXPECT_EQ(call("query_hwinfo", ""), "") << "the console stopped answering";
}

}  // namespace
}  // namespace cashier_e2e
