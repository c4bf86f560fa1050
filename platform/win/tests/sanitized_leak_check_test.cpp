// The leak check of a sanitized build at a program's exit: the state GLib sets up when it starts
// is left out (it drops its first quark table when the table grows), leaks of ours are reported.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_app_dir.h"

namespace {

struct leak_check_case {
  const char* run;
  bool set_up_to_leak_at_start_up;
  const char* reported;  // the report's line of the lost block; nullptr: no report
};

void PrintTo(const leak_check_case& run, std::ostream* out) { *out << run.run; }

class sanitized_leak_check_test : public testing::TestWithParam<leak_check_case> {};

TEST_P(sanitized_leak_check_test, reports_our_leaks_only) {
  const leak_check_case& run = GetParam();
  // The probe's report goes to its output, not among the suite's reports.
  test_support::scoped_env options("ASAN_OPTIONS", "detect_leaks=1:intercept_tls_get_addr=0");
  std::optional<test_support::scoped_env> at_start_up;
  if (run.set_up_to_leak_at_start_up) at_start_up.emplace("LEAK_AT_START_UP", "1");
  test_support::temp_app_dir folder;
  test_support::child_process probe({LEAK_CHECK_PROBE, run.run}, folder.file("probe.out").string());
  ASSERT_TRUE(probe.started());
  const int status = probe.wait();
  const std::string output = folder.read_file("probe.out");
  if (run.reported) {
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(output.find(run.reported), std::string::npos) << output;
  } else {
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("LeakSanitizer"), std::string::npos) << output;
  }
}

INSTANTIATE_TEST_SUITE_P(runs, sanitized_leak_check_test,
                         testing::Values(leak_check_case{"glib_quarks", false, nullptr},
                                         leak_check_case{"leak_in_main", false, "Direct leak of 55 byte(s)"},
                                         leak_check_case{"leak_at_start_up", true, "Direct leak of 77 byte(s)"}),
                         [](const auto& info) { return std::string(info.param.run); });

}  // namespace
