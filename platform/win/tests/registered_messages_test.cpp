// Registered message numbers: stable per name within and across processes.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/win/windows.h"
#include "tests/support/child_process.h"
#include "tests/support/gui_thread_fixture.h"

namespace {

class registered_messages_test : public test_support::gui_thread_test {
 protected:
  // The file path is handed to every helper as its first argument.
  std::string session() const { return (folder.path() / "session").string(); }
};

TEST_F(registered_messages_test, same_name_gives_the_same_number_without_case) {
  // Registered numbers lie in 0xC000 to 0xFFFF, and names match without regard to case. An empty
  // or null name gives 0.
  const UINT first = RegisterWindowMessageW(L"notify_exists");
  EXPECT_GE(first, 0xC000u);
  EXPECT_LE(first, 0xFFFFu);
  EXPECT_EQ(RegisterWindowMessageW(L"NOTIFY_EXISTS"), first);
  const UINT second = RegisterWindowMessageW(L"_short_cut_param");
  EXPECT_NE(second, first);
  EXPECT_EQ(RegisterWindowMessageW(L"_short_cut_param"), second);
  EXPECT_EQ(RegisterWindowMessageW(L""), 0u);
  EXPECT_EQ(RegisterWindowMessageW(nullptr), 0u);
}

TEST_F(registered_messages_test, numbers_agree_across_processes_registering_at_once) {
  const std::vector<std::string> names = {"alpha", "beta", "gamma", "delta", "名字"};
  // Several processes register the names concurrently, in different orders.
  std::vector<std::unique_ptr<test_support::child_process>> helpers;
  for (int i = 0; i < 4; ++i) {
    std::vector<std::string> argv = {WINDOW_HELPER, session(), "register"};
    // Helper i gets the names rotated by i, so helper 1 starts with "beta" and ends with "alpha".
    for (std::size_t n = 0; n < names.size(); ++n) argv.push_back(names[(n + i) % names.size()]);
    helpers.push_back(std::make_unique<test_support::child_process>(argv));
  }
  std::vector<std::map<std::string, std::string>> seen(helpers.size());
  for (std::size_t i = 0; i < helpers.size(); ++i) {
    for (std::size_t n = 0; n < names.size(); ++n) {
      // Each helper prints one line per name, in the order it was given. Recording the lines by
      // name undoes the rotation.
      seen[i][names[(n + i) % names.size()]] = helpers[i]->read_line();
    }
    EXPECT_EQ(helpers[i]->wait(), 0);
  }
  for (const auto& name : names) {
    // Widening byte by byte keeps the ASCII names. The non-ASCII name takes its wide literal
    // instead.
    const std::wstring wide_name = name == "名字" ? L"名字" : std::wstring(name.begin(), name.end());
    const std::string here = std::to_string(RegisterWindowMessageW(wide_name.c_str()));
    // Every helper's number must equal the one this process gets for the same name.
    for (const auto& helper_numbers : seen) EXPECT_EQ(helper_numbers.at(name), here) << name;
  }
}

}  // namespace
