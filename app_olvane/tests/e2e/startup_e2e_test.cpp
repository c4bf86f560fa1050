// olvane's start-up as the café's systems see it: the pushes into the main page, the requests to
// the café server and the cloud service, the user block, the file server's port and the hidden
// main page window; and what a bad configuration gets.
#include <gtest/gtest.h>
#include <json/json.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app_olvane/tests/e2e/olvane_run.h"
#include "platform/win/core/codepage.h"
#include "platform/win/core/shell.h"
#include "tests/support/e2e/x_desktop.h"
#include "tests/support/held_port.h"
#include "tests/support/wait_until.h"

namespace olvane_e2e {
namespace {

namespace fs = std::filesystem;

// The eight local-storage items pushed first, in this order; a channel 1 start pushes only these.
const std::vector<std::string> local_storage_keys{"mac", "ip", "http_port", "gm_http_port", "computer_name",
                                                  "channel", "version", "resolution"};
// The six café items pushed after them in the café channel, so a full start pushes 8 + 6 = 14
// items.
const std::vector<std::string> cafe_keys{"bar_ip", "bar_port", "api_port", "bar_id", "bar_name", "app_ver"};

// Keeps the text before the first '=' of each item. An item without '=' is kept whole, because
// find gives npos and substr(0, npos) takes the rest of the string.
std::vector<std::string> keys_of(const std::vector<std::string>& items) {
  std::vector<std::string> keys;
  for (const auto& item : items) keys.push_back(item.substr(0, item.find('=')));
  return keys;
}

// Returns the text after "key=" in the first item that starts with it. "bar_ip" does not match
// "bar_ip2=..." here, because the '=' is part of the prefix that is searched for.
std::string value_of(const std::vector<std::string>& items, const std::string& key) {
  for (const auto& item : items)
    if (item.starts_with(key + "=")) return item.substr(key.size() + 1);
  // A marker no expected value uses, so a missing item fails the comparison and names itself.
  return "<not pushed>";
}

// Adds only the wait for local-storage pushes to the shared olvane_test fixture.
class startup_e2e_test : public olvane_test {
 protected:
  // Waits until the main page has all `count` local-storage items; those items.
  std::vector<std::string> wait_for_items(std::size_t count) {
    // The wait's result is ignored. On time-out the items received so far are returned, so a
    // shortfall shows up as a wrong key list or count in the test.
    test_support::wait_until([&] { return local_storage_pushes().size() >= count; }, 60s);
    return local_storage_pushes();
  }
};

TEST_F(startup_e2e_test, pushes_the_items_in_order_asks_the_cafe_server_and_reports_the_launch) {
  // The nid under the tessaclient subkey is what the launch report carries as zorvik_id (N-77
  // below). The product key's nbid becomes wsk_id (W-5).
  set_machine_value(std::string(product_key) + "\\tessaclient", "nid", "N-77");
  set_machine_value(product_key, "nbid", "W-5");
  write_config_ini("[charge]\nname=PC-07\n");
  // Type 6 with a host makes the café server's host, H1, the pushed computer_name instead of
  // [charge] name PC-07.
  cafe->answer("/get_chadapter_info", 200, R"({"data":{"chadapter_type":6,"host":"H1"}})");
  cafe->answer("/get_desktop_show_screen", 200, "secondary");
  // Holds 9980 and 9981 so they are taken. The file server's port is then expected as 9982, both
  // in http_port and in the main page's address.
  test_support::held_port first(AF_INET, 9980), second(AF_INET, 9981);
  // A lower bound, in whole seconds, for the report's s_time.
  const std::time_t before = std::time(nullptr);

  olvane_process& program = start_until_loaded();
  const auto block = user_block();
  ASSERT_TRUE(block) << "no user block";
  EXPECT_EQ(*block, "0" + std::string(31, '\0'));

  // 14 items: the 8 local-storage items followed by the 6 café items.
  const auto items = wait_for_items(14);
  std::vector<std::string> expected_keys = local_storage_keys;
  expected_keys.insert(expected_keys.end(), cafe_keys.begin(), cafe_keys.end());
  EXPECT_EQ(keys_of(items), expected_keys);
  // Every localstorage push must be written with its members in the order key, type, value, not
  // just contain them.
  for (const auto& text : driver->received("main", "AppCallback")) {
    if (text.find("localstorage") == std::string::npos) continue;
    EXPECT_TRUE(text.starts_with("{\"key\":") && text.find(",\"type\":\"localstorage\",\"value\":") != std::string::npos)
        << "not written key, type, value: " << text;
  }
  const auto area = work_area();
  ASSERT_TRUE(area);
  // The resolution item is the work area's width and height joined by '_'; a 1920 by 1080 area
  // gives "1920_1080".
  EXPECT_EQ(value_of(items, "resolution"), std::to_string(area->width) + "_" + std::to_string(area->height));
  EXPECT_EQ(value_of(items, "computer_name"), "H1");
  EXPECT_EQ(value_of(items, "http_port"), "9982");
  EXPECT_EQ(value_of(items, "gm_http_port"), "16600");
  EXPECT_EQ(value_of(items, "channel"), "0");
  EXPECT_EQ(value_of(items, "bar_ip"), "127.0.0.1");
  EXPECT_EQ(value_of(items, "bar_port"), "16510");
  EXPECT_EQ(value_of(items, "api_port"), "16520");

  const auto page = driver->location("main");
  EXPECT_TRUE(page.starts_with("http://127.0.0.1:9982/html/index.html")) << page;

  const auto display = cafe->wait_for("/get_desktop_show_screen");
  ASSERT_TRUE(display);
  // The display query is sent as a form body, unlike the adapter query, which is sent as JSON.
  EXPECT_EQ(display->body, "ip=127.0.0.1&ver=2");
  EXPECT_EQ(display->content_type, "application/x-www-form-urlencoded");
  const auto chadapter = cafe->wait_for("/get_chadapter_info");
  ASSERT_TRUE(chadapter);
  EXPECT_EQ(chadapter->content_type, "application/json");

  const auto reports = launch_reports();  // sent during start-up, before the page loads
  ASSERT_EQ(reports.size(), 1u) << "no launch report";
  const auto* report = &reports.front();
  EXPECT_EQ(report->content_type, "application/json");
  EXPECT_TRUE(report->body.ends_with("\n"));
  Json::Value body;
  ASSERT_TRUE(Json::Reader().parse(report->body, body)) << report->body;
  // jsoncpp returns member names sorted, so this checks that exactly these three members exist.
  EXPECT_EQ(body.getMemberNames(), (std::vector<std::string>{"event_id", "events", "s_time"}));
  EXPECT_EQ(body["event_id"].asInt(), 1000);
  EXPECT_GE(body["s_time"].asInt64(), before);
  EXPECT_LE(body["s_time"].asInt64(), std::time(nullptr));
  ASSERT_TRUE(body["events"].isString());
  // events is itself a JSON text carried as a string, ending in "}\n", and it is parsed a second
  // time.
  const std::string events = body["events"].asString();
  EXPECT_TRUE(events.ends_with("}\n")) << events;
  Json::Value identity;
  ASSERT_TRUE(Json::Reader().parse(events, identity)) << events;
  EXPECT_EQ(identity["appid"], "2001");
  EXPECT_EQ(identity["channel"], "0");
  EXPECT_EQ(identity["zorvik_id"], "N-77");
  EXPECT_EQ(identity["wsk_id"], "W-5");
  // Nothing set hwz_id, so the report carries it as an empty string.
  EXPECT_EQ(identity["hwz_id"], "");
  EXPECT_FALSE(identity["s_mac"].asString().empty());
  EXPECT_TRUE(wait_for_log("report launch event okay"));

  // The main page: hidden, its window never shown on the way (no window of the screen's size
  // reached the display); shown, on the primary (one monitor, so "secondary" leaves it there)
  // and screen-sized.
  EXPECT_TRUE(main_page_hidden());
  // Empty: no window of the screen's size was mapped while the page stayed hidden.
  EXPECT_EQ(screen_sized_windows(program.pid()), std::vector<std::string>{});
  EXPECT_EQ(call("show_pop_wnd", R"({"wnd_id":"main"})"), R"({"code":0,"data":"","msg":""})");
  const auto window = shown_main_page_window(program.pid());
  ASSERT_TRUE(window) << "no screen-sized window of the program";
  EXPECT_EQ(window_rect(*window), (screen_rect{0, 0, 1920, 1080}));
}

// The computer name pushed: [charge] name unless the café server names a host with type 6.
TEST_F(startup_e2e_test, the_charge_name_stays_unless_the_cafe_server_answers_type_six) {
  write_config_ini("[charge]\nname=PC-07\n");
  cafe->answer("/get_chadapter_info", 200, R"({"data":{"chadapter_type":5,"host":"H1"}})");
  start_until_loaded();
  // Type 5, even with a host named, leaves the [charge] name in place.
  EXPECT_EQ(value_of(wait_for_items(14), "computer_name"), "PC-07");
}

// A UTF-8 config.ini whose name is also valid code page 936 text ("缃戝惂01") is read as UTF-8.
TEST_F(startup_e2e_test, a_utf8_config_ini_gives_the_charge_name_as_written) {
  write_config_ini("[charge]\nname=网吧01\n");
  cafe->answer("/get_chadapter_info", 200, R"({"data":{"chadapter_type":5,"host":"H1"}})");
  start_until_loaded();
  EXPECT_EQ(value_of(wait_for_items(14), "computer_name"), "网吧01");
}

TEST_F(startup_e2e_test, channel_one_pushes_the_eight_items_and_reads_no_configuration_file) {
  folder->remove_config("config.toml");
  write_config_ini("[config]\nchannel=1\n");
  start_until_loaded();
  // Channel 1 stops after the local-storage items: 8, not 14.
  const auto items = wait_for_items(8);
  EXPECT_EQ(keys_of(items), local_storage_keys);
  EXPECT_EQ(value_of(items, "channel"), "1");
  EXPECT_TRUE(wait_for_log("now is running in wsk channel"));
  // With config.toml removed beforehand, start-up must not try to read it either.
  EXPECT_EQ(folder->log().find("read config.toml"), std::string::npos);
}

TEST_F(startup_e2e_test, a_missing_sysconfig_gives_the_default_gm_port_and_negative_ports_stay) {
  folder->remove_config("sysconfig.toml");
  folder->write_config("config.toml", "[config]\nserverip = \"127.0.0.1\"\nhttpport = -5\n");
  start_until_loaded();
  const auto items = wait_for_items(14);
  // Without sysconfig.toml the gm port falls back to 16507. The negative httpport is passed
  // through unchanged as bar_port.
  EXPECT_EQ(value_of(items, "gm_http_port"), "16507");
  EXPECT_EQ(value_of(items, "bar_port"), "-5");
  EXPECT_EQ(value_of(items, "api_port"), "16520");
  EXPECT_TRUE(wait_for_log("can't find sysconfig.toml"));
}

TEST_F(startup_e2e_test, without_a_cafe_id_no_launch_report_is_sent_or_logged) {
  start_until_loaded();
  EXPECT_TRUE(wait_for_log("get app version"));
  // No café id was set, so no report is sent.
  EXPECT_TRUE(launch_reports().empty());
  EXPECT_EQ(folder->log().find("report launch event"), std::string::npos);
}

TEST_F(startup_e2e_test, a_certificate_of_another_authority_fails_the_report_and_start_up_goes_on) {
  set_machine_value(product_key, "zorvik_id", "Z-1");
  // A CA that did not sign the cloud server's certificate, so the report's TLS check fails.
  const test_support::test_pki other(folder->exe_dir() / "other-pki");
  folder->write_config_ini("[cloud]\nurl=" + cloud->origin() +
                           "\nca_file=" + fs::relative(other.ca_cert(), folder->exe_dir()).string() + "\n");
  start_until_loaded();
  EXPECT_TRUE(wait_for_log("report launch event failed1."));
  EXPECT_TRUE(launch_reports().empty());
  // All 14 items still arrive: the failed report does not stop start-up.
  EXPECT_EQ(wait_for_items(14).size(), 14u);
}

TEST_F(startup_e2e_test, the_desktop_shortcut_follows_disable_shortcut) {
  folder->write_config("config.toml", "[config]\nserverip = \"127.0.0.1\"\n[sundry]\ndisable_shortcut = true\n");
  start_until_loaded();
  const auto shortcut = wait_for_desktop_shortcut();
  ASSERT_TRUE(shortcut) << "no shortcut on the desktop";
  const std::string entry = read_text(*shortcut);
  // The file is named after the product in Chinese: UTF-8, whatever this process's locale.
  const auto file = win::multibyte_to_wide(win::code_page::utf8, shortcut->string());
  ASSERT_TRUE(file);
  // disable_shortcut = true still leaves a shortcut pointing at the executable.
  EXPECT_EQ(read_shell_link_target(*file), folder->executable().wstring()) << entry;
  EXPECT_NE(entry.find("\nPath=" + folder->exe_dir().string()), std::string::npos) << entry;
  // The entry must carry the owner's execute bit.
  EXPECT_TRUE((fs::status(*shortcut).permissions() & fs::perms::owner_exec) != fs::perms::none);
}

// A user without a desktop folder gets one, as the XDG rules expect, and the shortcut in it
// shows the program's icon picture, which a desktop can draw.
TEST_F(startup_e2e_test, the_desktop_shortcut_makes_a_missing_desktop_folder_and_shows_the_icon_picture) {
  // Removes the desktop folder so the program has to create it.
  fs::remove_all(folder->desktop_dir());
  start_until_loaded();
  // The name of the shortcut file must match exactly.
  const fs::path shortcut = folder->desktop_dir() / "禾岚.desktop";
  ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(shortcut); }, 30s)) << "no shortcut on the desktop";
  const std::string entry = read_text(shortcut);
  EXPECT_NE(entry.find("\nIcon=" + (folder->exe_dir() / "resources" / "190.png").string() + "\n"), std::string::npos)
      << entry;
  // No failure about the desktop folder may be logged while it is being created.
  EXPECT_EQ(folder->log().find("desktop folder"), std::string::npos) << "a failure was logged";
}

TEST_F(startup_e2e_test, disable_shortcut_one_makes_no_shortcut) {
  folder->write_config("config.toml", "[config]\nserverip = \"127.0.0.1\"\n[sundry]\ndisable_shortcut = 1\n");
  start_until_loaded();
  // The shortcut task runs 2 s after start; the later of the start-up's tasks is well past it.
  ASSERT_TRUE(wait_for_items(14).size() == 14u);
  // A margin past the 2 s shortcut task before checking that the desktop folder stays empty.
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(fs::is_empty(folder->desktop_dir()));
}

// A configuration that cannot be read shows the message box; the program ends once it is
// closed, with no user block made.
TEST_F(startup_e2e_test, an_unreadable_configuration_shows_the_message_box_and_ends) {
  // Each case rewrites both configuration files before a fresh start, so no case inherits the
  // files of the one before it.
  const struct {
    const char* what;
    const char* config_toml;    // nullptr: missing
    const char* sysconfig_toml;
  } cases[] = {
      {"config.toml missing", nullptr, "[config]\ngmport = 1\n"},
      {"sysconfig.toml not TOML", "[config]\nserverip = \"127.0.0.1\"\n", "[config\ngmport = = 1\n"},
      {"a port outside 32 bits", "[config]\nserverip = \"127.0.0.1\"\nhttpport = 4294967296\n", "[config]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A null config_toml means the file is deleted, giving the "missing" case.
    if (c.config_toml) folder->write_config("config.toml", c.config_toml);
    else folder->remove_config("config.toml");
    folder->write_config("sysconfig.toml", c.sysconfig_toml);
    olvane_process& program = start();
    std::optional<std::string> box;
    test_support::wait_until([&] {
      // Searches for visible windows of this pid whose title is exactly 桌面插件; the ^ and $ anchors
      // reject longer titles.
      const auto found = xdotool({"search", "--onlyvisible", "--pid", std::to_string(program.pid()), "--name", "^桌面插件$"});
      if (!found.empty()) box = found.front();
      return box.has_value();
    }, 60s);
    // The wait's result is ignored; a missing box is reported here instead.
    ASSERT_TRUE(box) << "no message box titled 桌面插件";
    EXPECT_FALSE(user_block());
    // The program must still be running while the box is open; it gets 500 ms in which it must not
    // exit.
    EXPECT_FALSE(program.wait_exit(500ms)) << "the program ended before the box was closed";
    // The box is focused first so that Return reaches it and closes it.
    activate_window(*box);
    press_keys("Return");
    EXPECT_TRUE(program.wait_exit(30s)) << "the program did not end once the box was closed";
    // There is still no user block after the program has ended.
    EXPECT_FALSE(user_block());
  }
}

}  // namespace
}  // namespace olvane_e2e
