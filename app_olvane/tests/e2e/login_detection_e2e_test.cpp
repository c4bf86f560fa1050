// Automatic-login detection through the real bridge: QQ data in the user's folders, helper
// programs named like the QQ and Steam clients, Steam's login file and the partner id.
#include <gtest/gtest.h>
#include <json/json.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app_olvane/tests/e2e/olvane_run.h"
#include "tests/support/page_reply.h"
#include "tests/support/peak_memory.h"
#include "tests/support/stand_in_program.h"
#include "tests/support/time_scale.h"

namespace olvane_e2e {
namespace {

namespace fs = std::filesystem;

using test_support::parsed;
using test_support::string_set;

// Fixture for the login-detection tests: it lays out login data under the run folder and keeps
// helper processes alive in programs_ for the fixture's lifetime, so they outlast every page call
// made in the test body.
class login_detection_e2e_test : public olvane_test {
 protected:
  // Runs a program named like `path` until the test ends.
  void run_program(const fs::path& path) { programs_.push_back(std::make_unique<test_support::stand_in_program>(path)); }

  // Parent folders are created first, so deep paths under home() take one call. The stream opens
  // for output and truncates, so rewriting the login file replaces its earlier text entirely,
  // which the later steps of each test rely on.
  void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  fs::path home() const { return folder->root() / "home"; }
  // login_file() lies in the config folder beside the Steam/steam.exe program these tests run
  // under the same root.
  fs::path login_file() const { return folder->root() / "Steam" / "config" / "loginusers.vdf"; }

 private:
  // Each entry owns one running helper process. Entries are only added, never removed, before the
  // fixture is destroyed.
  std::vector<std::unique_ptr<test_support::stand_in_program>> programs_;
};

// Four data files in different layouts name three account folders, because 10001 appears twice.
// The reply must list it once. The name o'neil carries a quote through to the JSON reply.
TEST_F(login_detection_e2e_test, the_pages_get_the_accounts_of_qq_steam_and_the_partner) {
  write(home() / ".local/share/Tencent/Users/10001/QQ/Misc.db", "x");
  write(home() / "Documents/Tencent Files/10001/Misc.db", "x");
  write(home() / ".config/Tencent/Users/abc/QQ/Misc.db", "x");
  write(home() / "Documents/Tencent Files/o'neil/nt_qq/nt_db/misc.db", "x");
  // The login file has two entries. Only the one with an AccountName yields an account ("alice");
  // the entry with only a PersonaName yields none.
  write(login_file(),
        "\"users\"\n{\n\t\"7656119\"\n\t{\n\t\t\"AccountName\"\t\t\"alice\"\n\t}\n"
        "\t\"7656120\"\n\t{\n\t\t\"PersonaName\"\t\t\"none\"\n\t}\n}\n");
  // The partner id is a machine registry value named "uid". Its value 4321 is expected back as the
  // single "wsk" account.
  set_machine_value("SOFTWARE\\{5F7A2C19-D64E-4830-B5E1-09C2D7A3E6F8}", "uid", "4321");
  // Both helpers are started before the program loads, so they are already running when the
  // detection calls arrive.
  run_program(folder->root() / "QQ" / "QQ.exe");
  run_program(folder->root() / "Steam" / "steam.exe");
  start_until_loaded();

  // The whole reply is compared as a string, so key order and the 1 flags must match exactly.
  EXPECT_EQ(call("detect_auto_cond", ""), R"({"code":0,"data":{"qq":1,"steam":1,"wsk":1},"msg":""})");
  const Json::Value login = parsed(call("detect_auto_login", ""));
  EXPECT_EQ(login["code"], 0) << login;
  // string_set collapses duplicates, so this size check is what catches 10001 being reported
  // twice.
  EXPECT_EQ(login["data"]["qq"].size(), 3u) << login;
  EXPECT_EQ(string_set(login["data"]["qq"]), (std::set<std::string>{"10001", "abc", "o'neil"}));
  EXPECT_EQ(string_set(login["data"]["steam"]), std::set<std::string>{"alice"});
  EXPECT_EQ(string_set(login["data"]["wsk"]), std::set<std::string>{"4321"});

  // A truncated file, with an unterminated quote and no closing braces, must give an empty "steam"
  // array rather than a partial "alice".
  write(login_file(), "\"users\" { \"7656119\" { \"AccountName\" \"alice");
  EXPECT_EQ(parsed(call("detect_auto_login", ""))["data"]["steam"], Json::Value(Json::arrayValue));
}

// Login files a customer can lay out: nine files each including the next ten times, a sparse
// file of 3 GiB, directly and included, and an included FIFO. Each call answers at once and
// the program's peak memory stays where it was.
TEST_F(login_detection_e2e_test, hostile_login_files_are_answered_at_once) {
  const fs::path config = login_file().parent_path();
  // Files 1 to 8 each include the next file ten times. Expanding every include would read file 9
  // ten to the eighth power times, and the expected reply still holds only its two accounts.
  for (int file = 1; file < 9; ++file) {
    std::string text;
    for (int include = 0; include < 10; ++include) text += "#include " + std::to_string(file + 1) + "\n";
    write(config / std::to_string(file), text);
  }
  write(config / "9", "1 { AccountName alice } 2 { AccountName bob }");
  write(config / "huge", "");
  // resize_file on the empty file makes it 3 << 30 = 3221225472 bytes without writing any data.
  fs::resize_file(config / "huge", std::uintmax_t{3} << 30);
  // The FIFO never gets a writer. ASSERT stops the test if it cannot be made.
  ASSERT_EQ(::mkfifo((config / "fifo").c_str(), 0600), 0);
  run_program(folder->root() / "Steam" / "steam.exe");
  // The memory meter is attached only after the page has loaded, so growth is measured from the
  // loaded program's peak.
  const test_support::memory_peak_meter memory(start_until_loaded().pid());

  // An include of the huge file drops even carol from the same file, while an include of the FIFO
  // keeps carol.
  const std::pair<std::string, std::set<std::string>> cases[] = {
      {"\"users\" { #include 1 }", {"alice", "bob"}},
      {"\"users\" { 1 { AccountName carol } #include huge }", {}},
      {"\"users\" { 1 { AccountName carol } #include fifo }", {"carol"}},
  };
  for (std::size_t row = 0; row < std::size(cases); ++row) {
    const auto& [text, accounts] = cases[row];
    write(login_file(), text);
    // Each call is timed on its own. The time is recorded as a test property and must stay under 5
    // s, adjusted by test_support::scaled.
    const auto start = std::chrono::steady_clock::now();
    const Json::Value login = parsed(call("detect_auto_login", ""));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    RecordProperty("detect_ms_" + std::to_string(row), static_cast<int>(took.count()));
    EXPECT_LT(took, test_support::scaled(std::chrono::seconds(5))) << text;
    EXPECT_EQ(string_set(login["data"]["steam"]), accounts) << text;
  }
  // After the rename, the 3 GiB sparse file is the login file itself, and it must still give an
  // empty array.
  fs::rename(config / "huge", login_file());
  EXPECT_EQ(parsed(call("detect_auto_login", ""))["data"]["steam"], Json::Value(Json::arrayValue));
  const std::size_t growth = memory.growth();
  RecordProperty("peak_growth_kib", static_cast<int>(growth / 1024));
  // The limit is 100 << 20 = 104857600 bytes (100 MiB) of peak growth. The recorded property is in
  // KiB.
  EXPECT_LT(growth, std::size_t{100} << 20);
}

}  // namespace
}  // namespace olvane_e2e
