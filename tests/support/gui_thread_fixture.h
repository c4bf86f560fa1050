#pragma once
// The calling thread as the GUI thread for one test, with a private session folder (so names,
// window numbers and message sockets of parallel tests never meet). Headless or GTK.
#include <gtest/gtest.h>

#include "platform/win/gui_thread.h"
#include "tests/support/temp_app_dir.h"

namespace test_support {

class gui_thread_test : public ::testing::Test {
 protected:
  explicit gui_thread_test(win::gui_backend backend = win::gui_backend::headless)
      : backend_(backend) {}
  void SetUp() override;
  void TearDown() override;

  // Pumps the GUI queue until `done` holds or `limit` rounds passed (with a short pause
  // between idle rounds); returns `done()`.
  template <class Predicate>
  bool pump_until(Predicate done, int limit = 2000);

  temp_app_dir folder;

 private:
  static void pause_briefly();
  win::gui_backend backend_;
};

template <class Predicate>
bool gui_thread_test::pump_until(Predicate done, int limit) {
  for (int round = 0; round < limit && !done(); ++round) {
    if (win::pump_messages() == 0) pause_briefly();
  }
  return done();
}

}  // namespace test_support
