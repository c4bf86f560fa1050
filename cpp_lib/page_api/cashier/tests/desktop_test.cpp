// Desktop shortcut and desktop image.
#include <filesystem>

#include "cpp_lib/page_api/cashier/tests/fake_programs.h"
#include "cpp_lib/page_api/cashier/tests/page_api_fixture.h"

namespace zorvik::testing {
namespace {

// Puts app_dir/bin first on PATH so the fake programs shadow the real ones.
class desktop_test : public page_api_test {
 protected:
  void SetUp() override { prepend_to_path(app_dir.file("bin")); }
  // Built with the fixture, before SetUp runs, so it saves PATH as it was before prepend_to_path
  // and restores it when the fixture is destroyed.
  path_guard_t path_guard;
  // Only the folder and name vary; ico_file is set so the tests can show it is ignored.
  std::string shortcut_request(const std::string& dir, const std::string& name) {
    Json::Value request(Json::objectValue);
    request["lnk_file_dir"] = dir;
    request["lnk_file_name"] = name;
    request["exc_file_path"] = "/opt/cafe/icon.png";
    request["exc_params"] = "7";
    request["ico_file"] = "unused.ico";
    request["lnk_desc"] = "网吧 console";
    return write_compact_json(request);
  }
};

// The shortcut becomes a .desktop entry: the name "game.lnk" yields game.desktop, Exec runs this
// process (/proc/self/exe) with "command" and exc_params, exc_file_path becomes Icon and lnk_desc
// becomes Comment.
TEST_F(desktop_test, shortcut_starts_the_console_with_its_command) {
  const std::string dir = app_dir.path().string();
  EXPECT_EQ(api().create_desk_shortcut(shortcut_request(dir, "game.lnk")),
            R"({"code":0,"data":"\"fail\"","msg":"fail"})");
  EXPECT_FALSE(std::filesystem::exists(app_dir.file("game.lnk")));
  const std::string entry = app_dir.read_file("game.desktop");
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_NE(entry.find("Exec=\"" + self + "\" \"command\" \"7\"\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Icon=/opt/cafe/icon.png\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Comment=网吧 console\n"), std::string::npos) << entry;
  EXPECT_EQ(entry.find("unused.ico"), std::string::npos);
}

// An empty folder is refused before any file is touched; a missing folder or an empty name fails
// while saving, and its code is put in the message.
TEST_F(desktop_test, shortcut_failures) {
  EXPECT_EQ(api().create_desk_shortcut(shortcut_request("", "a")),
            R"({"code":-1,"data":"\"fail\"","msg":"lnk file dir is empty!"})");
  // An unsavable shortcut is a failure, not a success.
  EXPECT_EQ(api().create_desk_shortcut(shortcut_request(app_dir.file("missing").string(), "a")),
            R"({"code":-1,"data":"\"\"","msg":"zorvik::base_api_t::impl::create_desk_shortcut fail,code=2"})");
  EXPECT_EQ(api().create_desk_shortcut(shortcut_request(app_dir.path().string(), "")),
            R"({"code":-1,"data":"\"\"","msg":"zorvik::base_api_t::impl::create_desk_shortcut fail,code=2"})");
  // ico_file is not used, but a request holding it as no text is refused.
  Json::Value bad_icon = parsed(shortcut_request(app_dir.path().string(), "icon.desktop"));
  // An ico_file that is not text makes the request refused: the message is the method name
  // followed by the raw request, and no file is written.
  bad_icon["ico_file"] = 1;
  const std::string bad_request = write_compact_json(bad_icon);
  const Json::Value refused = parsed(api().create_desk_shortcut(bad_request));
  EXPECT_EQ(refused["code"], -1);
  EXPECT_EQ(refused["msg"], "zorvik::base_api_t::create_desk_shortcut" + bad_request);
  EXPECT_EQ(refused["data"], "\"\"");
  EXPECT_FALSE(std::filesystem::exists(app_dir.file("icon.desktop")));
  // Text that is not JSON is refused the same way, with the raw text appended.
  EXPECT_EQ(api().create_desk_shortcut("x"),
            R"({"code":-1,"data":"\"\"","msg":"zorvik::base_api_t::create_desk_shortcutx"})");
}

TEST_F(desktop_test, desk_image_sets_the_background) {
  // The fake gsettings records its arguments so the call it received can be checked.
  write_recording_program(app_dir.file("bin/gsettings"));
  app_dir.write_file("wall.png", "png");
  const std::string image = app_dir.file("wall.png").string();
  EXPECT_EQ(api().create_desk_image(R"({"image_file":")" + image + "\"}"), R"({"code":0,"data":"\"fail\"","msg":"fail"})");
  EXPECT_NE(recorded_arguments(app_dir.file("bin/gsettings")).find("picture-uri\nfile://" + image + "\n"), std::string::npos);
}

TEST_F(desktop_test, desk_image_failures) {
  // The fake gsettings exits with 1, and that exit status appears as code=1 in the reply.
  write_recording_program(app_dir.file("bin/gsettings"), 1);
  EXPECT_EQ(api().create_desk_image(R"({"image_file":"/x.png"})"),
            R"({"code":-1,"data":"\"\"","msg":"zorvik::base_api_t::impl::create_desk_image fail,code=1"})");
  // "[]" is JSON but not an object, so it is refused with the raw request in the message.
  EXPECT_EQ(api().create_desk_image("[]"), R"({"code":-1,"data":"\"\"","msg":"zorvik::base_api_t::create_desk_image[]"})");
}

}  // namespace
}  // namespace zorvik::testing
