// Automatic-login detection through the real bridge: QQ data in the user's folders, helper
// programs named like the QQ and Steam clients, Steam's login file and the partner id.
#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app_olvane/tests/e2e/olvane_run.h"
#include "tests/support/page_reply.h"
#include "tests/support/stand_in_program.h"

namespace olvane_e2e {
namespace {

namespace fs = std::filesystem;

using test_support::parsed;
using test_support::string_set;

class login_detection_e2e_test : public olvane_test {
 protected:
  // Runs a program named like `path` until the test ends.
  void run_program(const fs::path& path) { programs_.push_back(std::make_unique<test_support::stand_in_program>(path)); }

  void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  fs::path home() const { return folder->root() / "home"; }
  fs::path login_file() const { return folder->root() / "Steam" / "config" / "loginusers.vdf"; }

 private:
  std::vector<std::unique_ptr<test_support::stand_in_program>> programs_;
};

TEST_F(login_detection_e2e_test, the_pages_get_the_accounts_of_qq_steam_and_the_partner) {
  write(home() / ".local/share/Tencent/Users/10001/QQ/Misc.db", "x");
  write(home() / "Documents/Tencent Files/10001/Misc.db", "x");
  write(home() / ".config/Tencent/Users/abc/QQ/Misc.db", "x");
  write(home() / "Documents/Tencent Files/o'neil/nt_qq/nt_db/misc.db", "x");
  write(login_file(),
        "\"users\"\n{\n\t\"7656119\"\n\t{\n\t\t\"AccountName\"\t\t\"alice\"\n\t}\n"
        "\t\"7656120\"\n\t{\n\t\t\"PersonaName\"\t\t\"none\"\n\t}\n}\n");
  set_machine_value("SOFTWARE\\{5F7A2C19-D64E-4830-B5E1-09C2D7A3E6F8}", "uid", "4321");
  run_program(folder->root() / "QQ" / "QQ.exe");
  run_program(folder->root() / "Steam" / "steam.exe");
  start_until_loaded();

  EXPECT_EQ(call("detect_auto_cond", ""), R"({"code":0,"data":{"qq":1,"steam":1,"wsk":1},"msg":""})");
  const Json::Value login = parsed(call("detect_auto_login", ""));
  EXPECT_EQ(login["code"], 0) << login;
  EXPECT_EQ(login["data"]["qq"].size(), 3u) << login;
  EXPECT_EQ(string_set(login["data"]["qq"]), (std::set<std::string>{"10001", "abc", "o'neil"}));
  EXPECT_EQ(string_set(login["data"]["steam"]), std::set<std::string>{"alice"});
  EXPECT_EQ(string_set(login["data"]["wsk"]), std::set<std::string>{"4321"});

  write(login_file(), "\"users\" { \"7656119\" { \"AccountName\" \"alice");
  EXPECT_EQ(parsed(call("detect_auto_login", ""))["data"]["steam"], Json::Value(Json::arrayValue));
}

}  // namespace
}  // namespace olvane_e2e
