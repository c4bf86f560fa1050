// The desktop service calls through the real bridge of the running olvane: charge requests
// against the openssl command, service pendants on the user's desktop folder, the wallpaper
// policy, the billing environment and the QQ-bar helper check.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_olvane/page_api/tests/charge_oracle.h"
#include "app_olvane/tests/e2e/olvane_run.h"
#include "platform/win/core/registry.h"
#include "tests/support/wait_until.h"

namespace olvane_e2e {
namespace {

namespace fs = std::filesystem;

const std::string okay = R"({"code":0,"data":"","msg":""})";
// Written into the config below; after the exit, both log channels are searched for it.
const std::string key_text = "E2eKeyText1";
// The names pendant_set knows. service_entries checks only these names, in this order, so its
// result keeps this order.
const std::vector<std::string> service_names = {"呼叫网管", "活动中心", "购物点餐", "网吧公告", "留言板", "网费充值",
                                                "员工打赏", "商品满减", "商品折扣", "商品秒杀", "在线奖励"};

// The parse result is not checked; a reply that is not JSON fails the field checks that follow.
Json::Value parsed(const std::string& text) {
  Json::Value value;
  Json::Reader().parse(text, value);
  return value;
}

std::string pendant_request(const std::vector<std::string>& names) {
  Json::Value request(Json::objectValue);
  request["pendant"] = Json::Value(Json::arrayValue);
  for (const auto& name : names) request["pendant"].append(name);
  Json::StreamWriterBuilder compact;
  compact["indentation"] = "";
  compact["emitUTF8"] = true;
  return Json::writeString(compact, request);
}

class desktop_services_e2e_test : public olvane_test {
 protected:
  // The PC address the main page was pushed, waiting for the push.
  std::string pushed_ip() const {
    std::string ip;
    test_support::wait_until([&] {
      for (const auto& item : local_storage_pushes()) {
        // Every push is scanned each round and the last "ip=" entry wins. An empty string after 60
        // s means no address was pushed.
        if (item.rfind("ip=", 0) == 0) ip = item.substr(3);
      }
      return !ip.empty();
    }, 60s);
    return ip;
  }
  // The service entries on the user's desktop, by display name.
  std::vector<std::string> service_entries() const {
    std::vector<std::string> found;
    // Iterates over service_names rather than the folder, so other files on the desktop are
    // ignored.
    for (const auto& name : service_names) {
      if (fs::exists(folder->desktop_dir() / (name + ".desktop"))) found.push_back(name);
    }
    return found;
  }
  std::optional<win::registry::value> user_value(const std::string& subkey, const std::string& name) const {
    using namespace win::registry;
    std::optional<key> opened;
    std::optional<value> found;
    // If the key does not open, nothing is queried and the result stays empty.
    if (key::open(hive::current_user, subkey, access::read, opened) == error_success) opened->query(name, found);
    return found;
  }
  fs::path oracle_file() const { return folder->root() / "oracle.in"; }
};

TEST_F(desktop_services_e2e_test, charge_requests_match_the_openssl_oracle_and_the_key_text_is_never_logged) {
  write_config_ini("[charge]\nkey_text=" + key_text + "\n");
  olvane_process& program = start_until_loaded();
  // The cipher depends on the PC address, so the oracle is given the same address the program was
  // pushed.
  const std::string ip = pushed_ip();
  ASSERT_FALSE(ip.empty()) << "no address was pushed";

  // The same request compact and spaced, plus one with a multibyte name, an apostrophe, a
  // backslash and a quote.
  const std::string requests[] = {R"({"host":"h","sn":"1","som":5})", R"({"host": "h", "sn": "1", "som": 5})",
                                  R"({"host":"网吧 'x' \\ \"q\"","sn":"A7","som":1})"};
  std::vector<std::string> cipher_texts;
  for (const std::string& request : requests) {
    const Json::Value reply = parsed(call("charge_encrypt", request));
    const std::string expected = charge_oracle::encrypt(request, key_text, ip, oracle_file());
    EXPECT_EQ(reply["code"], 0) << reply;
    EXPECT_EQ(reply["data"].asString(), expected) << request;
    // The length is Base64's length for the request's byte count, 4 characters per started 3
    // bytes. The first request is 29 bytes, giving 4 * ceil(29 / 3) = 40.
    EXPECT_EQ(expected.size(), 4 * static_cast<std::size_t>(std::ceil(request.size() / 3.0)));
    cipher_texts.push_back(reply["data"].asString());
    // Each ciphertext must decipher back to its exact request.
    const Json::Value plain = parsed(call("charge_decrypt", R"({"data":")" + cipher_texts.back() + "\"}"));
    EXPECT_EQ(plain["data"].asString(), request);
  }
  EXPECT_NE(cipher_texts[0], cipher_texts[1]) << "spacing is enciphered too";

  const std::string failed = R"({"code":-1,"data":"","msg":"decrypt failed"})";
  // "a=" and "==" are refused, while "====" and "!!!!" both answer code 0; the one-byte case also
  // carries nonempty data.
  EXPECT_EQ(call("charge_decrypt", R"({"data":"a="})"), failed);
  EXPECT_EQ(call("charge_decrypt", R"({"data":"=="})"), failed);
  const Json::Value one_byte = parsed(call("charge_decrypt", R"({"data":"===="})"));
  EXPECT_EQ(one_byte["code"], 0) << one_byte;
  EXPECT_FALSE(one_byte["data"].asString().empty());
  EXPECT_EQ(parsed(call("charge_decrypt", R"({"data":"!!!!"})"))["code"], 0);
  // Text enciphered under another address still deciphers with code 0 and string data, though that
  // data is not the JSON request.
  const std::string foreign = charge_oracle::encrypt(std::string(40, 'z'), key_text, "10.9.9.9", oracle_file());
  const Json::Value under_other_address = parsed(call("charge_decrypt", R"({"data":")" + foreign + "\"}"));
  EXPECT_EQ(under_other_address["code"], 0) << "deciphered under another address: no JSON reply";
  EXPECT_TRUE(under_other_address["data"].isString());
  // "som" given as a string is refused at parsing.
  EXPECT_EQ(call("charge_encrypt", R"({"host":"h","sn":"1","som":"5"})"), R"({"code":-1,"data":"","msg":"parse failed."})");

  // The logs are read only after the program has exited, so nothing is left unwritten.
  program.signal(SIGTERM);
  ASSERT_TRUE(program.wait_exit(60s));
  for (const std::string channel : {"app_olvane", "web"}) {
    EXPECT_EQ(folder->log(channel).find(key_text), std::string::npos) << channel;
  }
  // The request text itself is logged at info level.
  EXPECT_TRUE(log_has("info", "charge_encrypt(" + requests[0] + ")"));
}

TEST_F(desktop_services_e2e_test, pendants_policy_billing_environment_and_qqwb_helper) {
  write_config_ini("[charge]\nenv=3\n");
  {
    using namespace win::registry;
    // CardType 2 here and env=3 in the config: charge_valid answers 3 while env is set, and 2
    // after the config is rewritten.
    std::optional<key> card;
    ASSERT_EQ(key::create(hive::current_user, "SOFTWARE\\HwzSoft", card), error_success);
    ASSERT_EQ(card->set("CardType", value::dword(2)), error_success);
  }
  const fs::path registry_dir = win::registry::hive_file(win::registry::hive::current_user).parent_path();
  // Snapshots of what already exists below the app and registry folders; at the end, only entries
  // made after these are checked for being opened to others.
  const auto laid_out_app = e2e_support::folders_and_files_below(folder->exe_dir());
  const auto laid_out_registry = e2e_support::folders_and_files_below(registry_dir);
  olvane_process& program = start_until_loaded();

  EXPECT_EQ(call("pendant_set", pendant_request(service_names)), okay);
  EXPECT_EQ(service_entries(), service_names);
  // Overwrites one entry with the user's own content. The empty request then leaves this entry in
  // place.
  std::ofstream(folder->desktop_dir() / "留言板.desktop", std::ios::trunc)
      << "[Desktop Entry]\nType=Application\nName=留言板\nExec=/usr/bin/true\n";
  EXPECT_EQ(call("pendant_set", pendant_request({})), okay);
  EXPECT_EQ(service_entries(), std::vector<std::string>{"留言板"}) << "the user's own entry stays";
  // An unknown name and a name with "../" create nothing.
  EXPECT_EQ(call("pendant_set", pendant_request({"not a service", "../呼叫网管"})), okay);
  EXPECT_EQ(service_entries(), std::vector<std::string>{"留言板"});
  // An object in place of the array is refused.
  EXPECT_EQ(call("pendant_set", R"({"pendant":{"a":"呼叫网管"}})"), R"({"code":-1,"data":"","msg":"pendant_create failed."})");

  EXPECT_EQ(call("charge_valid", ""), R"({"code":3,"data":"","msg":"pass"})");
  write_config_ini();
  EXPECT_EQ(call("charge_valid", ""), R"({"code":2,"data":"","msg":"pass"})");

  const std::string policy_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\ActiveDesktop";
  // The data is a JSON-encoded string, so its quotes appear escaped in the reply.
  EXPECT_EQ(call("forbid_desktop_change", ""), R"({"code":0,"data":"\"okay\"","msg":""})");
  EXPECT_EQ(user_value(policy_key, "NoChangingWallPaper")->number, 1u);
  EXPECT_EQ(call("allow_desktop_change", ""), R"({"code":0,"data":"\"okay\"","msg":""})");
  EXPECT_EQ(user_value(policy_key, "NoChangingWallPaper")->number, 0u);


  EXPECT_EQ(call("qqwb_valid", ""), R"({"code":-1,"data":"","msg":"qqwb env not exist"})");
  fs::create_directories(folder->root() / "helpers");
  // Copies /bin/sleep under the helper's name, so a process of that name runs for 120 s.
  fs::copy_file("/bin/sleep", folder->root() / "helpers" / "qqwb_tuw.exe");
  test_support::child_process helper({(folder->root() / "helpers" / "qqwb_tuw.exe").string(), "120"});
  ASSERT_TRUE(helper.started());
  // Waits until the process list shows the helper before asking again.
  EXPECT_TRUE(test_support::wait_until([&] { return !processes_named("qqwb_tuw.exe").empty(); }));
  EXPECT_EQ(call("qqwb_valid", ""), R"({"code":0,"data":"","msg":"qqwb env exist"})");

  program.signal(SIGTERM);
  ASSERT_TRUE(program.wait_exit(60s));
  EXPECT_TRUE(log_has("info", "pendant_create(" + pendant_request({}) + ")"));
  EXPECT_TRUE(log_has("debug", "forbid_wallpaper()"));
  EXPECT_EQ(e2e_support::made_open_to_others(folder->exe_dir(), laid_out_app), std::vector<std::string>{});
  EXPECT_EQ(e2e_support::made_open_to_others(registry_dir, laid_out_registry), std::vector<std::string>{});
}

}  // namespace
}  // namespace olvane_e2e
