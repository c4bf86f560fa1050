#pragma once
// The calling thread as the GUI thread for one test, with a private session folder (so names,
// window numbers and message sockets of parallel tests never meet). Headless or GTK.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/win/gui_thread.h"
#include "tests/support/temp_app_dir.h"

namespace test_support {

class gui_thread_test : public ::testing::Test {
 protected:
  explicit gui_thread_test(win::gui_backend backend = win::gui_backend::headless)
      : backend_(backend) {}
  void SetUp() override;
  void TearDown() override;

  // Pumps the GUI queue until `done` holds or `limit` passed (with a short pause between idle
  // rounds); returns whether `done` held.
  template <class Predicate>
  bool pump_until(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(20));

  // A new GUI thread on the same backend, with an empty queue, as a new run of a program has.
  void restart_gui_thread();

  temp_app_dir folder;

 private:
  static void pause_briefly();
  win::gui_backend backend_;
};

template <class Predicate>
bool gui_thread_test::pump_until(Predicate done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (win::pump_messages() == 0) pause_briefly();
  }
}

}  // namespace test_support
