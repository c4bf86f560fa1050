// Service pendants on a real desktop folder, the wallpaper policy and the QQ-bar helper check.
#include <filesystem>
#include <set>

#include "app_olvane/page_api/service_shortcut.h"
#include "app_olvane/page_api/system_utils.h"
#include "app_olvane/page_api/tests/page_api_fixture.h"
#include "cpp_lib/framework/text_convert.h"
#include "platform/win/core/shell.h"
#include "tests/support/child_process.h"
#include "tests/support/wait_until.h"

namespace zorvik::testing {
namespace {

// The plain success reply of pendant_set.
const std::string okay = R"({"code":0,"data":"","msg":""})";

class pendant_test : public olvane_page_api_test {
 protected:
  void SetUp() override {
    olvane_page_api_test::SetUp();
    // The desktop folder under the test's home must exist before entries are listed or written.
    std::filesystem::create_directories(app_dir.file("home/Desktop"));
  }

  // Builds {"pendant":[...]} from the given display names, in the given order.
  std::string request(const std::vector<std::string>& names) const {
    Json::Value pendant(Json::arrayValue);
    for (const auto& name : names) pendant.append(name);
    Json::Value request(Json::objectValue);
    request["pendant"] = pendant;
    return write_compact_json(request);
  }
  std::set<std::string> desktop_entries() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(app_dir.file("home/Desktop"))) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  // All eleven display names, in the map's key order, as UTF-8.
  std::vector<std::string> all_names() const {
    std::vector<std::string> names;
    for (const auto& [key, name] : services.display_names) names.push_back(wstring_to_utf8(name));
    return names;
  }
  std::set<std::string> entries_of(const std::vector<std::string>& names) const {
    std::set<std::string> files;
    for (const auto& name : names) files.insert(name + ".desktop");
    return files;
  }
  // A user's own entry named like a service, starting another program.
  void add_users_entry(const std::string& name) const {
    // This entry's target is /usr/bin/true, so removal must leave it because it does not start
    // this program.
    ASSERT_EQ(save_shell_link({L"/usr/bin/true", {}, L"", L"", L""},
                              utf8_to_wstring(app_dir.file("home/Desktop/" + name + ".desktop").string())),
              0);
  }

  service_shortcut_t services;
};

TEST_F(pendant_test, all_names_create_every_entry_and_an_empty_list_deletes_only_ours) {
  // One request with every display name writes all eleven entries and nothing else.
  EXPECT_EQ(api().pendant_set(request(all_names()), services), okay);
  EXPECT_EQ(desktop_entries(), entries_of(all_names()));
  EXPECT_EQ(desktop_entries().size(), 11u);

  // Our entry is replaced by a user's entry of the same name before the delete requests.
  std::filesystem::remove(app_dir.file("home/Desktop/留言板.desktop"));
  add_users_entry("留言板");
  // An empty list and a missing pendant field both count as no services, and they delete only this
  // program's entries.
  for (const std::string params : {request({}), std::string("{}")}) {
    EXPECT_EQ(api().pendant_set(params, services), okay) << params;
    EXPECT_EQ(desktop_entries(), entries_of({"留言板"})) << params;
  }
}

TEST_F(pendant_test, only_the_asked_entries_stay) {
  ASSERT_EQ(api().pendant_set(request(all_names()), services), okay);
  // Entries not named in a later request are removed.
  EXPECT_EQ(api().pendant_set(request({"呼叫网管", "网费充值"}), services), okay);
  EXPECT_EQ(desktop_entries(), entries_of({"呼叫网管", "网费充值"}));
  // Unknown names, names with a path part, and names with a trailing space match no display name.
  // Nothing is created, and the two earlier entries are removed as well.
  for (const std::vector<std::string>& unknown : {std::vector<std::string>{"not a service"},
                                                  {"../呼叫网管"}, {"呼叫网管/x"}, {"呼叫网管 "}}) {
    EXPECT_EQ(api().pendant_set(request(unknown), services), okay);
    EXPECT_TRUE(desktop_entries().empty()) << unknown.front();
  }
  // The "../" name must not have written an entry one folder above the desktop.
  EXPECT_FALSE(std::filesystem::exists(app_dir.file("home/呼叫网管.desktop")));
}

TEST_F(pendant_test, a_pendant_that_is_no_list_of_texts_changes_nothing) {
  ASSERT_EQ(api().pendant_set(request({"呼叫网管"}), services), okay);
  const std::string failed = R"({"code":-1,"data":"","msg":"pendant_create failed."})";
  // An object, a bare string, a list holding a number, a number, a top-level list and non-JSON all
  // get the failure reply.
  for (const std::string params : {R"({"pendant":{}})", R"({"pendant":"网费充值"})", R"({"pendant":["网费充值",1]})",
                                   R"({"pendant":7})", "[]", "nope"}) {
    EXPECT_EQ(api().pendant_set(params, services), failed) << params;
    // The earlier entry stays, so a rejected request deletes nothing.
    EXPECT_EQ(desktop_entries(), entries_of({"呼叫网管"})) << params;
  }
}

class desktop_policy_test : public olvane_page_api_test {
 protected:
  // The current-user policy key whose NoChangingWallPaper value both calls write.
  static constexpr const char* policy_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\ActiveDesktop";
};

TEST_F(desktop_policy_test, forbid_and_allow_write_the_policy_value) {
  const std::string written = R"({"code":0,"data":"\"okay\"","msg":""})";
  // Forbid writes 1 and allow writes 0, both as DWORD values, and each answers "okay" as JSON text
  // inside data.
  EXPECT_EQ(api().forbid_desktop_change(""), written);
  EXPECT_EQ(user_value(policy_key, "NoChangingWallPaper")->number, 1u);
  EXPECT_EQ(api().allow_desktop_change(""), written);
  EXPECT_EQ(user_value(policy_key, "NoChangingWallPaper")->number, 0u);
  EXPECT_EQ(user_value(policy_key, "NoChangingWallPaper")->type, win::registry::value_type::dword);
}

TEST_F(desktop_policy_test, a_store_that_cannot_be_written_answers_error) {
  app_dir.write_file("store-is-a-file", "");
  // Pointing the registry store at a plain file makes every write fail.
  win::registry::set_store_dir(app_dir.file("store-is-a-file"));
  const std::string failed = R"({"code":-1,"data":"\"error\"","msg":""})";
  EXPECT_EQ(api().forbid_desktop_change(""), failed);
  EXPECT_EQ(api().allow_desktop_change(""), failed);
}

TEST_F(desktop_policy_test, qqwb_valid_finds_a_helper_by_its_name) {
  const std::string absent = R"({"code":-1,"data":"","msg":"qqwb env not exist"})";
  // No process of the helper's name runs yet.
  EXPECT_EQ(api().qqwb_valid(""), absent);
  std::filesystem::create_directories(app_dir.file("helpers"));
  // A copy of sleep under the helper's executable name gives a process that the name lookup can
  // find.
  std::filesystem::copy_file("/bin/sleep", app_dir.file("helpers/qqwb_tuw.exe"));
  {
    test_support::child_process helper({app_dir.file("helpers/qqwb_tuw.exe").string(), "60"});
    // The test waits until the process shows up before asking, because the start is asynchronous.
    ASSERT_TRUE(test_support::wait_until([] { return sys_util::find_process_id(L"qqwb_tuw.exe") != 0; }));
    EXPECT_EQ(api().qqwb_valid(""), R"({"code":0,"data":"","msg":"qqwb env exist"})");
  }
  // Once the helper leaves scope, the answer turns back to absent. The wait allows for the process
  // to end.
  EXPECT_TRUE(test_support::wait_until([&] { return api().qqwb_valid("") == absent; }));
}

}  // namespace
}  // namespace zorvik::testing
