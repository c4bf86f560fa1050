// Automatic-login detection over a home folder of its own, helper programs named like the QQ
// and Steam clients, and the registry store.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app_olvane/page_api/tests/page_api_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/other_user.h"
#include "tests/support/peak_memory.h"
#include "tests/support/stand_in_program.h"
#include "tests/support/time_scale.h"

namespace zorvik::testing {
namespace {

namespace fs = std::filesystem;
using test_support::parsed;

// The log line written when no chat-client process is running during detection.
const char* const no_qq_line = "No QQ processes running.";

class login_detection_test : public olvane_page_api_test {
 protected:
  // Runs a program named like `path` until the test ends.
  void run_program(const fs::path& path) { programs_.push_back(std::make_unique<test_support::stand_in_program>(path)); }

  // Creates a file with content under the test home, making its parent folders first.
  void touch(const std::string& relative) {
    const fs::path path = app_dir.file("home/" + relative);
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "data";
  }

  // Writes the partner uid string under a local-machine key. The detection reports it under wsk.
  void set_partner_id(const std::string& uid) {
    using namespace win::registry;
    std::optional<key> opened;
    ASSERT_EQ(key::create(hive::local_machine, "SOFTWARE\\{5F7A2C19-D64E-4830-B5E1-09C2D7A3E6F8}", opened),
              error_success);
    ASSERT_EQ(opened->set("uid", value::string(uid)), error_success);
  }

  // Data of one QQ number in two places, a name that is no number and a name with a quote;
  // beside them folders whose data file is missing, differs in case or is a folder.
  void lay_out_qq_data() {
    // The number 10001 appears in two places and must be reported once.
    touch(".local/share/Tencent/Users/10001/QQ/Misc.db");
    touch("Documents/Tencent Files/10001/Misc.db");
    // A name that is not a number is still listed.
    touch(".config/Tencent/Users/abc/QQ/Misc.db");
    // In this place the lowercase misc.db counts. The 20002 folder below holds Misc.db and is not
    // in the expected list.
    touch("Documents/Tencent Files/o'neil/nt_qq/nt_db/misc.db");
    touch("Documents/Tencent Files/20002/nt_qq/nt_db/Misc.db");
    // 30003 lacks the data file, 40004's data file is a folder, and 50005 is a file rather than a
    // folder, so none of them is listed.
    touch(".local/share/Tencent/Users/30003/QQ/other.db");
    fs::create_directories(app_dir.file("home/.config/Tencent/Users/40004/QQ/Misc.db"));
    touch(".local/share/Tencent/Users/50005");
  }

  fs::path steam_folder() { return app_dir.file("games/Steam"); }
  void write_login_file(const std::string& text) {
    fs::create_directories(steam_folder() / "config");
    std::ofstream(steam_folder() / "config/loginusers.vdf", std::ios::binary) << text;
  }

  bool logged_no_qq() const { return log.contains(no_qq_line); }

  // Points the data and documents folders into the test's home for the fixture's lifetime.
  test_support::scoped_env data_home{"XDG_DATA_HOME", app_dir.file("home/.local/share").string()};
  test_support::scoped_env documents{"XDG_DOCUMENTS_DIR", app_dir.file("home/Documents").string()};

 private:
  std::vector<std::unique_ptr<test_support::stand_in_program>> programs_;
};

// Four accounts: two with an AccountName, one without the key and one with an empty value. Only
// alice and bob's are expected.
const std::string steam_login_file = R"("users"
{
	"76561198000000001"
	{
		"AccountName"		"alice"
		"PersonaName"		"Alice"
	}
	"76561198000000002"
	{
		"AccountName"		"bob's"
	}
	"76561198000000003"
	{
		"PersonaName"		"nameless"
	}
	"76561198000000004"
	{
		"AccountName"		""
	}
}
)";

TEST_F(login_detection_test, nothing_found_anywhere_answers_minus_one_with_empty_data) {
  // With no source found, the code is -1 with zero counts and empty lists, and the no-client line
  // is logged.
  EXPECT_EQ(api().detect_auto_cond(""), R"({"code":-1,"data":{"qq":0,"steam":0,"wsk":0},"msg":""})");
  EXPECT_EQ(api().detect_auto_login(""), R"({"code":-1,"data":{"qq":[],"steam":[],"wsk":[]},"msg":""})");
  EXPECT_TRUE(logged_no_qq());
  // The special folders are created when missing.
  EXPECT_TRUE(fs::is_directory(app_dir.file("home/.local/share")));
  EXPECT_TRUE(fs::is_directory(app_dir.file("home/Documents")));
}

TEST_F(login_detection_test, qq_numbers_of_the_four_places_are_listed_once_while_qq_runs) {
  lay_out_qq_data();
  // A process with the client's exact executable name must run for the numbers to be listed.
  run_program(app_dir.file("programs/QQ.exe"));
  const auto login = parsed(api().detect_auto_login(""));
  EXPECT_EQ(login["code"].asInt(), 0);
  // There are three distinct names, although 10001 is found in two places.
  EXPECT_EQ(login["data"]["qq"].size(), 3u);
  EXPECT_EQ(test_support::string_set(login["data"]["qq"]), (std::set<std::string>{"10001", "abc", "o'neil"}));
  EXPECT_FALSE(logged_no_qq());
  EXPECT_EQ(api().detect_auto_cond(""), R"({"code":0,"data":{"qq":1,"steam":0,"wsk":0},"msg":""})");
}

// detect_auto_cond looks for QQ ignoring case, detect_auto_login with case; the QQ data counts
// for the code even when the numbers are not reported.
TEST_F(login_detection_test, qq_counts_as_running_by_the_rule_of_each_call) {
  lay_out_qq_data();
  // With data present but no client running, cond answers -1 while login answers 0 with an empty
  // list, so the data alone sets the login code.
  EXPECT_EQ(api().detect_auto_cond(""), R"({"code":-1,"data":{"qq":0,"steam":0,"wsk":0},"msg":""})");
  EXPECT_EQ(api().detect_auto_login(""), R"({"code":0,"data":{"qq":[],"steam":[],"wsk":[]},"msg":""})");
  EXPECT_TRUE(logged_no_qq());

  // A lowercase executable name: cond matches it ignoring case, while login matches with case and
  // still lists no numbers.
  run_program(app_dir.file("programs/qq.exe"));
  EXPECT_EQ(api().detect_auto_cond(""), R"({"code":0,"data":{"qq":1,"steam":0,"wsk":0},"msg":""})");
  EXPECT_EQ(api().detect_auto_login(""), R"({"code":0,"data":{"qq":[],"steam":[],"wsk":[]},"msg":""})");
}

TEST_F(login_detection_test, the_partner_id_counts_unless_empty_or_zero) {
  const struct {
    std::string uid;
    std::string cond;
    std::string login;
  } cases[] = {
      {"0", R"({"code":-1,"data":{"qq":0,"steam":0,"wsk":0},"msg":""})",
       R"({"code":-1,"data":{"qq":[],"steam":[],"wsk":[]},"msg":""})"},
      {"", R"({"code":-1,"data":{"qq":0,"steam":0,"wsk":0},"msg":""})",
       R"({"code":-1,"data":{"qq":[],"steam":[],"wsk":[]},"msg":""})"},
      {"7788", R"({"code":0,"data":{"qq":0,"steam":0,"wsk":1},"msg":""})",
       R"({"code":0,"data":{"qq":[],"steam":[],"wsk":["7788"]},"msg":""})"},
  };
  // A uid of "0" or an empty uid counts as none. Any other value is reported as it stands and sets
  // code 0.
  for (const auto& c : cases) {
    set_partner_id(c.uid);
    EXPECT_EQ(api().detect_auto_cond(""), c.cond) << c.uid;
    EXPECT_EQ(api().detect_auto_login(""), c.login) << c.uid;
  }
}

TEST_F(login_detection_test, steam_accounts_come_from_the_login_file_beside_the_running_client) {
  write_login_file(steam_login_file);
  // Without a running client, the login file is not read.
  EXPECT_EQ(parsed(api().detect_auto_login(""))["data"]["steam"], Json::Value(Json::arrayValue));

  // The file read is config/loginusers.vdf in the folder of the running executable.
  run_program(steam_folder() / "steam.exe");
  const auto login = parsed(api().detect_auto_login(""));
  EXPECT_EQ(login["code"].asInt(), 0);
  // Only entries with a non-empty AccountName are reported. The entry without the key and the one
  // with an empty value are skipped.
  EXPECT_EQ(login["data"]["steam"].size(), 2u);
  EXPECT_EQ(test_support::string_set(login["data"]["steam"]), (std::set<std::string>{"alice", "bob's"}));
  EXPECT_EQ(api().detect_auto_cond(""), R"({"code":0,"data":{"qq":0,"steam":1,"wsk":0},"msg":""})");
}

TEST_F(login_detection_test, a_steam_client_of_another_account_is_not_read) {
  // Running a process as another user needs root.
  if (!test_support::can_act_as_other_user()) GTEST_SKIP() << "needs root to run a client as another user";
  // Another account's client, started first, beside a login file of its choosing.
  const fs::path guest_folder = app_dir.file("guest/Steam");
  fs::create_directories(guest_folder / "config");
  std::ofstream(guest_folder / "config/loginusers.vdf") << R"("users" { "1" { "AccountName" "mallory" } })";
  fs::copy_file("/bin/sleep", guest_folder / "steam.exe");
  // The other user must be able to reach and run the copied executable inside the test folder.
  fs::permissions(app_dir.path(), fs::perms(0755));
  // The process is started as uid and gid 65534 with no supplementary groups, so it belongs to
  // another account.
  test_support::child_process guest_client({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                            (guest_folder / "steam.exe").string(), "600"});
  const auto guest_exe = "/proc/" + std::to_string(guest_client.pid()) + "/exe";
  // Waits until the process runs the copied executable rather than setpriv, so the lookup below
  // can see it.
  ASSERT_TRUE(test_support::wait_until([&] {
    std::error_code error;
    return fs::read_symlink(guest_exe, error) == guest_folder / "steam.exe";
  }));
  // The other account's client, and the login file beside it, are ignored.
  EXPECT_EQ(parsed(api().detect_auto_login(""))["data"]["steam"], Json::Value(Json::arrayValue));

  write_login_file(steam_login_file);
  run_program(steam_folder() / "steam.exe");
  // Once this user's client runs beside its own file, only that file's accounts are reported.
  EXPECT_EQ(test_support::string_set(parsed(api().detect_auto_login(""))["data"]["steam"]),
            (std::set<std::string>{"alice", "bob's"}))
      << "this user's client is read";
}

// The login file with its users' object closed around `levels` nested objects.
std::string nested_login_file(std::size_t levels) {
  // For levels 2 this gives the account, then "a {a {", two closing braces, and the closing brace
  // of users.
  std::string text = "\"users\" { \"1\" { \"AccountName\" \"alice\" } ";
  for (std::size_t level = 0; level < levels; ++level) text += "a {";
  return text + std::string(levels, '}') + "}";
}

// Files the reader rejects (too deep among them), cuts short, binary bytes and includes of devices give no accounts
// and never block.
TEST_F(login_detection_test, unusable_login_files_give_no_steam_accounts) {
  run_program(steam_folder() / "steam.exe");
  // The cases are an unterminated value, a comment where a value belongs, half a file, control and
  // 0xFF bytes with an embedded NUL kept by the explicit length 48, device and FIFO includes, and
  // 100000 nested objects.
  const std::string cases[] = {
      "\"users\" { \"1\" { \"AccountName\" \"alice",
      "\"users\" { \"1\" { \"AccountName\" // cut\n}",
      steam_login_file.substr(0, steam_login_file.size() / 2),
      std::string("\x01\x02\xff{ }\0\"users\" { \"1\" { \"AccountName\" \"alice\" } }", 48),
      "\"users\" { #include \"/dev/zero\" #include \"../../../../../../dev/urandom\" #include fifo }",
      nested_login_file(100'000),
  };
  fs::create_directories(steam_folder() / "config");
  // A FIFO sits beside the file for the "#include fifo" case; opening it for reading would wait
  // for a writer.
  ASSERT_EQ(::mkfifo((steam_folder() / "config/fifo").c_str(), 0600), 0);
  for (const auto& text : cases) {
    write_login_file(text);
    EXPECT_EQ(api().detect_auto_login(""), R"({"code":-1,"data":{"qq":[],"steam":[],"wsk":[]},"msg":""})") << text;
  }
  fs::remove(steam_folder() / "config/loginusers.vdf");
  // The login file itself as a FIFO must also answer at once with no accounts.
  ASSERT_EQ(::mkfifo((steam_folder() / "config/loginusers.vdf").c_str(), 0600), 0);
  EXPECT_EQ(api().detect_auto_login(""), R"({"code":-1,"data":{"qq":[],"steam":[],"wsk":[]},"msg":""})");
}

// Nine small files, each including the next ten times (10^8 readings of the last one, read
// again each time): the accounts of the last one, at once.
TEST_F(login_detection_test, a_fan_out_of_includes_gives_its_accounts_at_once) {
  run_program(steam_folder() / "steam.exe");
  // The top file includes file 1, and files 1 to 8 each include the next one ten times, so file 9
  // is reached 10^8 times.
  write_login_file("\"users\" { #include 1 }");
  for (int file = 1; file < 9; ++file) {
    std::string text;
    for (int include = 0; include < 10; ++include) text += "#base " + std::to_string(file + 1) + "\n";
    std::ofstream(steam_folder() / "config" / std::to_string(file)) << text;
  }
  // Unquoted tokens also count as account names.
  std::ofstream(steam_folder() / "config/9") << "1 { AccountName alice } 2 { AccountName bob }";

  const auto start = std::chrono::steady_clock::now();
  const auto login = parsed(api().detect_auto_login(""));
  // The call must finish within a scaled 5 seconds despite the 10^8 readings.
  EXPECT_LT(std::chrono::steady_clock::now() - start, test_support::scaled(std::chrono::seconds(5)));
  EXPECT_EQ(test_support::string_set(login["data"]["steam"]), (std::set<std::string>{"alice", "bob"}));
}

// A sparse login file of 3 GiB, directly or included, is refused unread; an included FIFO is
// skipped.
TEST_F(login_detection_test, oversized_login_files_are_refused_unread_and_fifos_skipped) {
  run_program(steam_folder() / "steam.exe");
  fs::create_directories(steam_folder() / "config");
  // An empty file grown to 3 GiB without writing any data.
  std::ofstream(steam_folder() / "config/huge");
  fs::resize_file(steam_folder() / "config/huge", std::uintmax_t{3} << 30);
  ASSERT_EQ(::mkfifo((steam_folder() / "config/fifo").c_str(), 0600), 0);
  const std::string account = "\"1\" { \"AccountName\" \"alice\" }";
  const std::string no_accounts = R"({"code":-1,"data":{"qq":[],"steam":[],"wsk":[]},"msg":""})";

  test_support::memory_peak_meter memory;
  const auto start = std::chrono::steady_clock::now();
  // Including the huge file makes the whole login file give no accounts, alice included.
  write_login_file("\"users\" { " + account + " #include huge }");
  EXPECT_EQ(api().detect_auto_login(""), no_accounts);
  // An included FIFO is skipped, and the account written around it is still reported.
  write_login_file("\"users\" { " + account + " #include fifo }");
  const auto login = parsed(api().detect_auto_login(""));
  EXPECT_EQ(test_support::string_set(login["data"]["steam"]), std::set<std::string>{"alice"});
  // The huge file is refused when it is the login file itself, too.
  fs::rename(steam_folder() / "config/huge", steam_folder() / "config/loginusers.vdf");
  EXPECT_EQ(api().detect_auto_login(""), no_accounts);
  // Memory growth stays below a 40 MiB bound, so the 3 GiB file was never read into memory.
  EXPECT_LT(memory.growth(), test_support::memory_bound(std::size_t{40} << 20));
  EXPECT_LT(std::chrono::steady_clock::now() - start, test_support::scaled(std::chrono::seconds(5)));
}

}  // namespace
}  // namespace zorvik::testing
