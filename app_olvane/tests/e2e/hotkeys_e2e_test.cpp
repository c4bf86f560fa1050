// The pages' hotkeys in the running olvane, pressed as a user would through XTest (xdotool).
#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

#include "app_olvane/tests/e2e/olvane_run.h"
#include "tests/support/wait_until.h"

namespace olvane_e2e {
namespace {

const std::string okay = R"({"code":0,"data":"\"okay\"","msg":""})";

class hotkeys_e2e_test : public olvane_test {
 protected:
  // The opers of the hotkey pushes the main page received so far.
  std::vector<std::string> hotkey_pushes() const {
    std::vector<std::string> opers;
    for (const auto& text : driver->received("main", "AppCallback")) {
      Json::Value item;
      if (Json::Reader().parse(text, item) && item.isObject() && item["type"] == "hotkeys") {
        opers.push_back(item["oper"].asString());
      }
    }
    return opers;
  }
  bool wait_for_pushes(const std::vector<std::string>& opers) const {
    return test_support::wait_until([&] { return hotkey_pushes() == opers; }, 20s);
  }
  static void keys(const std::vector<std::string>& args) { xdotool(args); }
};

TEST_F(hotkeys_e2e_test, a_system_hotkey_pushes_each_press_once) {
  start_until_loaded();
  ASSERT_EQ(call("register_hotkeys", R"({"keys":"ctrl+alt+a","oper":"it's \"a\""})"), okay);
  ASSERT_TRUE(wait_for_log("register hotkey it's \"a\" success."));
  keys({"key", "ctrl+alt+a"});
  EXPECT_TRUE(wait_for_pushes({"it's \"a\""})) << testing::PrintToString(hotkey_pushes());
  keys({"key", "ctrl+alt+a"});
  EXPECT_TRUE(wait_for_pushes({"it's \"a\"", "it's \"a\""})) << testing::PrintToString(hotkey_pushes());
}

TEST_F(hotkeys_e2e_test, a_watched_key_pushes_its_press_and_its_release) {
  start_until_loaded();
  ASSERT_EQ(call("register_down_and_up_hotkeys", R"({"keys":"ctrl+f1","oper":"open,close"})"), okay);
  // F1 alone pushes nothing: the release of the next held Ctrl+F1 comes first.
  keys({"key", "F1"});
  keys({"keydown", "ctrl"});
  keys({"keydown", "F1"});
  ASSERT_TRUE(wait_for_pushes({"open"})) << testing::PrintToString(hotkey_pushes());
  // Ctrl released before F1: F1's release still pushes.
  keys({"keyup", "ctrl"});
  keys({"keyup", "F1"});
  EXPECT_TRUE(wait_for_pushes({"open", "close"})) << testing::PrintToString(hotkey_pushes());
  EXPECT_TRUE(wait_for_log("config.onKeyUp close."));
}

}  // namespace
}  // namespace olvane_e2e
