#pragma once
// Suites that run the same cases on the headless and the GTK backend (a typed test suite per
// family). Case names carry the backend: "clipboard_test/gtk.case".
#include <gtest/gtest.h>

#include <string>

#include "tests/support/gui_thread_fixture.h"

namespace backend_contract {

struct headless {
  static constexpr win::gui_backend backend = win::gui_backend::headless;
  static constexpr const char* name = "headless";
};

struct gtk {
  static constexpr win::gui_backend backend = win::gui_backend::gtk;
  static constexpr const char* name = "gtk";
};

using both_backends = ::testing::Types<headless, gtk>;

struct backend_name {
  template <class Backend>
  static std::string GetName(int) {
    return Backend::name;
  }
};

// The calling thread as the GUI thread on `Backend`, for one case.
template <class Backend>
class gui_thread_test : public test_support::gui_thread_test {
 protected:
  gui_thread_test() : test_support::gui_thread_test(Backend::backend) {}
};

}  // namespace backend_contract
