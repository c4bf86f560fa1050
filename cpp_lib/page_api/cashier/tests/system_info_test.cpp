// System, computer and café information.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/common/system_info.h"
#include "cpp_lib/page_api/cashier/tests/page_api_fixture.h"
#include "platform/win/core/registry.h"
#include "tests/support/child_process.h"

namespace zorvik::testing {
namespace {

class system_info_test : public page_api_test {
 protected:
  // Registry keys go to a store inside the app folder, so each test starts without the keys it
  // writes.
  void SetUp() override { win::registry::set_store_dir(app_dir.file("registry")); }
  // nullopt returns the registry to its normal store.
  void TearDown() override { win::registry::set_store_dir(std::nullopt); }
  // Creates the key under local_machine and writes one string value into it.
  static void set_value(const std::string& key_name, const std::string& name, const std::string& text) {
    std::optional<win::registry::key> key;
    ASSERT_EQ(win::registry::key::create(win::registry::hive::local_machine, key_name, key), win::registry::error_success);
    ASSERT_EQ(key->set(name, win::registry::value::string(text)), win::registry::error_success);
  }
};

// The three keys consulted for wsk values, in the order they are read.
constexpr char wsk_first[] = "SOFTWARE\\{6C21D0A7-93F5-4e2a-A16D-2B9E7C40D318}";
constexpr char wsk_second[] = "SOFTWARE\\{5F7A2C19-D64E-4830-B5E1-09C2D7A3E6F8}";
constexpr char wsk_third[] = "SOFTWARE\\Wow6432Node\\{6C21D0A7-93F5-4e2a-A16D-2B9E7C40D318}";

// With no keys set every field is an empty string; hwz carries no agid.
TEST_F(system_info_test, netbar_info_without_keys_is_empty_texts) {
  EXPECT_EQ(api().query_netbar_info(""),
            R"({"code":0,"data":{"hwz":{"id":"","netbar_name":""},"wsk":{"agid":"","id":"","netbar_name":""},)"
            R"("zorvik":{"agid":"","id":"","netbar_name":""}},"msg":""})");
}

// nbid is found first in wsk_second, so 42 wins over the ignored value in wsk_third; agid exists
// only in the third key, and netbarname only in the first, where it becomes netbar_name.
TEST_F(system_info_test, wsk_values_come_each_from_the_first_key_holding_them) {
  set_value(wsk_second, "nbid", "42");
  set_value(wsk_third, "agid", "A7号");
  set_value(wsk_third, "nbid", "ignored");
  set_value(wsk_first, "netbarname", "星星网吧");
  EXPECT_EQ(write_compact_json(base_api_t::query_wsk_netbar_info()), R"({"agid":"A7号","id":"42","netbar_name":"星星网吧"})");
}

// jf reads nbid and nbname; the zorvik values come from the tessaclient subkey of the first wsk
// key, with nid giving id.
TEST_F(system_info_test, jf_and_zorvik_info_read_their_keys) {
  set_value("SOFTWARE\\Wow6432Node\\{8E0F4B63-71AC-4D95-9B27-C3F16E58A04D}", "nbid", "9");
  set_value("SOFTWARE\\Wow6432Node\\{8E0F4B63-71AC-4D95-9B27-C3F16E58A04D}", "nbname", "网吧");
  set_value("SOFTWARE\\{6C21D0A7-93F5-4e2a-A16D-2B9E7C40D318}\\tessaclient", "nid", "n1网");
  set_value("SOFTWARE\\{6C21D0A7-93F5-4e2a-A16D-2B9E7C40D318}\\tessaclient", "agid", "g1");
  EXPECT_EQ(write_compact_json(base_api_t::query_jf_netbar_info()), R"({"id":"9","netbar_name":"网吧"})");
  // No netbar name was written for zorvik, so that field stays empty.
  EXPECT_EQ(write_compact_json(parsed(api().query_netbar_info(""))["data"]["zorvik"]), R"({"agid":"g1","id":"n1网","netbar_name":""})");
}

TEST_F(system_info_test, computer_info_answers_address_mac_and_name) {
  const Json::Value reply = parsed(api().query_computer_info(""));
  EXPECT_EQ(reply["code"], 0);
  EXPECT_EQ(reply["data"]["ip"], get_active_ethernet_ipv4());
  EXPECT_EQ(reply["data"]["mac"], sys_util::get_mac_number());
  // Zeroed and filled to one byte short, so the name stays NUL-terminated even if gethostname
  // truncates it.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_EQ(reply["data"]["name"], host);
}

TEST_F(system_info_test, query_process_lists_names_once_without_the_excluded) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  // Programs whose names hold a line feed, bytes that are no UTF-8 (two that differ only
  // there), and 250 characters, each running twice.
  const std::vector<std::pair<std::string, std::string>> odd_names{
      {"line\nfeed", "line\nfeed"},
      {"bad\xff\xfe", "bad\uFFFD\uFFFD"},
      {"bad\xfe\xff", "bad\uFFFD\uFFFD"},
      {std::string(250, 'x'), std::string(250, 'x')}};
  std::vector<std::unique_ptr<test_support::child_process>> running;
  for (const auto& [file_name, listed] : odd_names) {
    const auto program = app_dir.file(file_name);
    // A copy of sleep under the odd name, started twice so that a duplicate entry would show.
    std::filesystem::copy_file("/bin/sleep", program);
    for (int copy = 0; copy < 2; ++copy)
      running.push_back(std::make_unique<test_support::child_process>(std::vector<std::string>{program.string(), "30"}));
  }
  const Json::Value reply = parsed(api().query_process(""));
  ASSERT_TRUE(reply["data"]["proc_list"].isArray());
  // The list must be free of duplicates and strictly ascending in wide-character order.
  std::set<std::string> seen;
  std::string previous;
  for (const Json::Value& entry : reply["data"]["proc_list"]) {
    const std::string name = entry["en_name"].asString();
    EXPECT_EQ(entry["ch_name"], name);
    // Two programs whose names differ only in invalid bytes list under the same name, so this also
    // checks that they merge into one entry.
    EXPECT_TRUE(seen.insert(name).second) << name;
    EXPECT_LT(utf8_to_wstring(previous), utf8_to_wstring(name));
    previous = name;
  }
  EXPECT_TRUE(seen.count(self));  // not excluded: exe_name is still the default
  EXPECT_FALSE(seen.count("svchost.exe"));
  // The 250-character name is longer than the 15 characters Linux keeps as a process comm name, so
  // it must be listed in full.
  for (const auto& [file_name, listed] : odd_names) EXPECT_TRUE(seen.count(listed)) << listed;
}

TEST_F(system_info_test, query_process_leaves_out_the_name_set_last) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  const auto listed = [this](const std::string& name) {
    const Json::Value reply = parsed(api().query_process(""));
    for (const Json::Value& entry : reply["data"]["proc_list"])
      if (entry["en_name"] == name) return true;
    return false;
  };
  EXPECT_TRUE(listed(self));
  // Once the program's own name is set as exe_name, it drops out of the list.
  api().set_exe_name(utf8_to_wstring(self));
  EXPECT_FALSE(listed(self));
}

TEST_F(system_info_test, query_system_info_follows_exe_name) {
  // exe_name picks the program whose memory is reported; here it is the test program itself.
  api().set_exe_name(utf8_to_wstring(std::filesystem::read_symlink("/proc/self/exe").filename().string()));
  const Json::Value reply = parsed(api().query_system_info(""));
  EXPECT_EQ(reply["code"], 0);
  const Json::Value& data = reply["data"];
  EXPECT_GT(data["memory"].asUInt64(), 0u);
  EXPECT_TRUE(data["cpu"].isNumeric());
  EXPECT_EQ(data["family_ver"], "8.8.8.8");
  EXPECT_EQ(data["mac"], sys_util::get_mac_number());
  EXPECT_EQ(data["sys_ver"], sys_util::get_version_text());
  EXPECT_EQ(data["cli_version"], "0.0.0.0");  // the test program carries no version

  // With no running program of that name, memory reads 0.
  api().set_exe_name(L"no-such-program");
  EXPECT_EQ(parsed(api().query_system_info(""))["data"]["memory"], 0);
}

TEST_F(system_info_test, process_user_name_of_self) {
  const auto name = get_process_user_name(::getpid());
  ASSERT_TRUE(name);
  EXPECT_FALSE(name->empty());
  // A pid that no process holds gives no user name.
  EXPECT_FALSE(get_process_user_name(0x7ffffff0));
}

}  // namespace
}  // namespace zorvik::testing
