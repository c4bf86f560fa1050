/*
 * Wraps each test in its own GUI thread. The session folder is set inside the test's temporary
 * directory first, then the GUI thread starts on the chosen backend. A GTK test without DISPLAY is
 * skipped before any GUI thread starts.
 */
#include "tests/support/gui_thread_fixture.h"

#include <thread>

#include "platform/win/core/session.h"

namespace test_support {

void gui_thread_test::SetUp() {
  win::set_session_directory((folder.path() / "session").string());
  if (backend_ == win::gui_backend::gtk && !std::getenv("DISPLAY")) {
    GTEST_SKIP() << "no X display";
  }
  ASSERT_TRUE(win::init_gui_thread(backend_));
}

void gui_thread_test::TearDown() { win::shutdown_gui_thread(); }

void gui_thread_test::restart_gui_thread() {
  win::shutdown_gui_thread();
  ASSERT_TRUE(win::init_gui_thread(backend_));
}

void gui_thread_test::pause_briefly() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

}  // namespace test_support
