// The customer program's page handlers: games, shortcuts, wallpaper, files and stores.
#include <filesystem>
#include <future>

#include "app_olvane/page_api/tests/page_api_fixture.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/common/api_reply.h"

namespace zorvik::testing {
namespace {

// The exact reply text a plain success gives: code 0 with empty data and msg. Replies are compared
// as whole strings, so key order and compact spacing matter.
const std::string okay = R"({"code":0,"data":"","msg":""})";

// Whatever game_id holds reaches the opener as a single argument: spaces and quotes are neither
// split nor escaped, and a missing game_id leaves "gid=" empty.
TEST_F(olvane_page_api_test, launch_game_hands_the_game_url_to_the_opener_as_one_argument) {
  struct case_t {
    std::string params;
    std::string url;
  };
  for (const case_t& c : {case_t{R"({"game_id":"1234"})", "trn://gid=1234&runtype=2"},
                          case_t{"{}", "trn://gid=&runtype=2"},
                          case_t{R"({"game_id":"1 2';x"})", "trn://gid=1 2';x&runtype=2"}}) {
    // Removing the old recording and rewriting the fake opener makes each case read only its own
    // arguments, not those of the previous case.
    std::filesystem::remove(app_dir.file("bin/xdg-open.args"));
    write_recording_program(app_dir.file("bin/xdg-open"));
    EXPECT_EQ(api().launch_game(c.params), okay) << c.params;
    // The recording holds one line per argument, so a single line ending in "\n" means exactly one
    // argument. Waiting up to ten seconds keeps the check from depending on the opener having
    // finished when launch_game returns.
    EXPECT_EQ(recorded_arguments(app_dir.file("bin/xdg-open"), std::chrono::seconds(10)), c.url + "\n") << c.params;
  }
  // The opener's failure is not looked at.
  write_recording_program(app_dir.file("bin/xdg-open"), 3);
  // The fake opener now exits with status 3, yet the reply is still the plain success text.
  EXPECT_EQ(api().launch_game(R"({"game_id":"9"})"), okay);
}

// Every request aims at the same program path. Its "." and ".." segments and its space show that
// Exec and Path get the normalized path, while Icon keeps the text as sent.
class desk_shortcut_test : public olvane_page_api_test {
 protected:
  std::string request(const std::string& dir, const std::string& name, const std::string& params) {
    Json::Value request(Json::objectValue);
    request["lnk_file_dir"] = dir;
    request["lnk_file_name"] = name;
    // "/opt/games/./bin/../game one" becomes "/opt/games/game one" on the Exec line but stays
    // verbatim on the Icon line.
    request["exc_file_path"] = "/opt/games/./bin/../game one";
    // This folder becomes "Path=/opt/games/", with its trailing slash, in the entry.
    request["exc_file_dir"] = "/opt/games/bin/..";
    request["exc_params"] = params;
    // ico_file does not show up in the entry; Icon is taken from exc_file_path.
    request["ico_file"] = "unused.ico";
    request["lnk_desc"] = "网吧 game";
    return write_compact_json(request);
  }
};

TEST_F(desk_shortcut_test, entry_starts_the_given_program_in_its_folder) {
  const std::string dir = app_dir.path().string();
  // "game.lnk" is written as "game.desktop" and no ".lnk" file is made. Exec quotes the program,
  // then a literal "command", then exc_params as one quoted argument.
  EXPECT_EQ(api().create_desk_shortcut(request(dir, "game.lnk", "12")), R"({"code":0,"data":"\"fail\"","msg":"fail"})");
  EXPECT_FALSE(std::filesystem::exists(app_dir.file("game.lnk")));
  EXPECT_EQ(app_dir.read_file("game.desktop"),
            "[Desktop Entry]\nType=Application\nName=game\n"
            "Exec=\"/opt/games/game one\" \"command\" \"12\"\nPath=/opt/games/\n"
            "Icon=/opt/games/./bin/../game one\nComment=网吧 game\nTerminal=false\n");

  // A name without ".lnk" is used as the file name unchanged. An empty exc_params drops both the
  // "command" argument and the parameters, leaving only the program on the Exec line.
  ASSERT_EQ(parsed(api().create_desk_shortcut(request(dir, "plain", "")))["code"], 0);
  EXPECT_NE(app_dir.read_file("plain").find("Exec=\"/opt/games/game one\"\n"), std::string::npos)
      << "no arguments without exc_params";
}

// A desktop draws no executable as an icon: a shortcut to this program shows its icon picture.
TEST_F(desk_shortcut_test, a_shortcut_to_this_program_shows_the_program_icon_picture) {
  api().set_program_icon(L"/opt/cafe/resources/190.png");
  Json::Value own = parsed(request(app_dir.path().string(), "own.lnk", ""));
  own["exc_file_path"] = wstring_to_utf8(sys_util::get_app_path());
  ASSERT_EQ(parsed(api().create_desk_shortcut(write_compact_json(own)))["code"], 0);
  EXPECT_NE(app_dir.read_file("own.desktop").find("\nIcon=/opt/cafe/resources/190.png\n"), std::string::npos)
      << app_dir.read_file("own.desktop");

  ASSERT_EQ(parsed(api().create_desk_shortcut(request(app_dir.path().string(), "other", "")))["code"], 0);
  EXPECT_NE(app_dir.read_file("other").find("\nIcon=/opt/games/./bin/../game one\n"), std::string::npos)
      << app_dir.read_file("other");
}

// An empty folder is refused before anything is written, with its own message. A folder that does
// not exist and an empty name both fail at the save step with the same reply, and the missing
// folder is not created.
TEST_F(desk_shortcut_test, failures_create_nothing) {
  EXPECT_EQ(api().create_desk_shortcut(request("", "a", "1")),
            R"({"code":-1,"data":"\"fail\"","msg":"lnk file dir is empty!"})");
  // Both save failures share this text: the handler name followed by the code returned by the
  // save.
  const std::string failed_save = R"({"code":-1,"data":"\"\"","msg":"zorvik::base_api_t::impl::create_desk_shortcut fail,code=2"})";
  EXPECT_EQ(api().create_desk_shortcut(request(app_dir.file("missing").string(), "a", "1")), failed_save);
  EXPECT_EQ(api().create_desk_shortcut(request(app_dir.path().string(), "", "1")), failed_save);
  EXPECT_FALSE(std::filesystem::exists(app_dir.file("missing")));
}

class desk_image_test : public olvane_page_api_test {
 protected:
  void SetUp() override {
    olvane_page_api_test::SetUp();
    write_recording_program(app_dir.file("bin/gsettings"));
    sys_util::set_app_dir_for_testing(utf8_to_wstring(app_dir.file("x/y/").string()));
  }
  // The app folder override is cleared before the base teardown resets the registry store.
  void TearDown() override {
    sys_util::set_app_dir_for_testing(L"");
    olvane_page_api_test::TearDown();
  }
  // A missing registry value reads as "(none)", so an absent value fails a comparison instead of
  // matching an empty string.
  std::string tile() { return user_value("Control Panel\\Desktop", "TileWallpaper").value_or(none).text; }
  std::string style() { return user_value("Control Panel\\Desktop", "WallpaperStyle").value_or(none).text; }
  std::string wallpaper() { return user_value("Control Panel\\Desktop", "Wallpaper").value_or(none).text; }
  // The recording has one argument per line; this returns the line after "picture-options". For
  // example "...\npicture-options\nstretched\n" gives "stretched", and a recording without that
  // key gives "".
  std::string picture_options() {
    const std::string args = recorded_arguments(app_dir.file("bin/gsettings"));
    const std::string key = "picture-options\n";
    const auto at = args.find(key);
    return at == std::string::npos ? "" : args.substr(at + key.size(), args.find('\n', at + key.size()) - at - key.size());
  }
  const win::registry::value none = win::registry::value::string("(none)");
};

TEST_F(desk_image_test, option_chooses_the_registry_values_and_the_background_style) {
  app_dir.write_file("pics/sea.jpg", "jpg");
  struct case_t {
    int option;
    const char* tile;
    const char* style;
    const char* picture_options;
  };
  // Each option maps to a pair of registry values and a background style: 0 gives tile "0", style
  // "0", centered; 1 gives tile "1", style "0", wallpaper; 5 gives tile "0", style "2", stretched.
  for (const case_t& c : {case_t{0, "0", "0", "centered"}, case_t{1, "1", "0", "wallpaper"},
                          case_t{5, "0", "2", "stretched"}}) {
    std::filesystem::remove(app_dir.file("bin/gsettings.args"));
    const std::string params =
        R"({"image_file":")" + app_dir.file("pics/../pics/sea.jpg").string() + R"(","option":)" + std::to_string(c.option) + "}";
    EXPECT_EQ(api().create_desk_image(params), okay) << c.option;
    EXPECT_EQ(tile(), c.tile) << c.option;
    EXPECT_EQ(style(), c.style) << c.option;
    EXPECT_EQ(wallpaper(), app_dir.file("pics/sea.jpg").string()) << c.option;
    EXPECT_EQ(picture_options(), c.picture_options) << c.option;
  }
  EXPECT_TRUE(log.has(logger::level_t::info, "create_desk_image okay, file exists:" + app_dir.file("pics/../pics/sea.jpg").string() + "."));
}

// For a resource, only the file name of image_file counts ("a/b/" is dropped). resource/wallpaper
// is tried before resource/customdesk: the first call finds only the customdesk copy, and once a
// wallpaper copy exists it wins.
TEST_F(desk_image_test, resource_image_is_looked_up_in_wallpaper_then_customdesk) {
  const std::string request = R"({"image_file":"a/b/sea.jpg","option":2,"is_resource":true})";
  app_dir.write_file("resource/customdesk/sea.jpg", "custom");
  EXPECT_EQ(api().create_desk_image(request), okay);
  EXPECT_EQ(wallpaper(), app_dir.file("resource/customdesk/sea.jpg").string());

  app_dir.write_file("resource/wallpaper/sea.jpg", "wallpaper");
  EXPECT_EQ(api().create_desk_image(request), okay);
  EXPECT_EQ(wallpaper(), app_dir.file("resource/wallpaper/sea.jpg").string());
}

// Every failure gives the same reply, the handler name with the raw parameter text appended; only
// the error log tells the causes apart.
TEST_F(desk_image_test, failures_answer_with_the_request) {
  struct case_t {
    std::string params;
    std::string log_text;
  };
  const std::string missing = app_dir.file("pics/none.jpg").string();
  for (const case_t& c : {
           case_t{R"({"image_file":"sea.jpg","is_resource":true})", "create_desk_image failed, process path error."},
           case_t{R"({"image_file":"a/","is_resource":true})", "create_desk_image failed, process path error."},
           case_t{R"({"image_file":")" + missing + R"("})", "create_desk_image failed, file not exist:" + missing + "."},
           case_t{R"({"image_file":"x/none.jpg","is_resource":true})",
                  "create_desk_image failed, file not exist:" + app_dir.file("x/y/../../resource/customdesk/none.jpg").string() + "."},
           case_t{"not json", "create_desk_image failed, parse param error."}}) {
    EXPECT_EQ(api().create_desk_image(c.params),
              api_reply(-1, "zorvik::base_api_t::create_desk_image" + c.params, "", true));
    EXPECT_TRUE(log.has(logger::level_t::error, c.log_text)) << c.params;
  }
  // Called with no wait, recorded_arguments gives "" when nothing was recorded, so none of the
  // failures reached gsettings.
  EXPECT_EQ(recorded_arguments(app_dir.file("bin/gsettings")), "") << "the background was changed";

  app_dir.write_file("pics/sea.jpg", "jpg");
  // Here the file exists, so the request gets as far as gsettings. Its exit status 4 is reported
  // in the message, unlike the opener's status in launch_game.
  write_recording_program(app_dir.file("bin/gsettings"), 4);
  EXPECT_EQ(api().create_desk_image(R"({"image_file":")" + app_dir.file("pics/sea.jpg").string() + "\"}"),
            R"({"code":-1,"data":"\"\"","msg":"zorvik::base_api_t::impl::create_desk_image fail,code=4"})");
}

// The folder comes back character for character: the backslash is not treated as a separator and
// the trailing slash is kept.
TEST_F(olvane_page_api_test, app_path_answers_the_folder_as_it_is) {
  sys_util::set_app_dir_for_testing(L"/opt/a\\b/");
  EXPECT_EQ(parsed(api().app_path(""))["data"]["path"], "/opt/a\\b/");
  sys_util::set_app_dir_for_testing(L"");
}

// A folder counts as existing just as a file does; an empty path gets the same "not exist" reply
// as a missing one.
TEST_F(olvane_page_api_test, is_file_exist_counts_any_entry) {
  app_dir.write_file("dir/file", "");
  const std::string not_there = R"({"code":-1,"data":"not exist","msg":""})";
  EXPECT_EQ(api().is_file_exist(R"({"file_path":")" + app_dir.file("dir").string() + "\"}"), okay);
  EXPECT_EQ(api().is_file_exist(R"({"file_path":")" + app_dir.file("dir/file").string() + "\"}"), okay);
  EXPECT_EQ(api().is_file_exist(R"({"file_path":")" + app_dir.file("dir/none").string() + "\"}"), not_there);
  EXPECT_EQ(api().is_file_exist(R"({"file_path":""})"), not_there);
}

// The reply is the raw content of config/local.data under the app folder, not wrapped in a JSON
// reply. A missing file gives "", and text that is not valid JSON passes through untouched.
TEST_F(olvane_page_api_test, read_from_local_answers_the_bare_file) {
  EXPECT_EQ(api().read_from_local(""), "");
  app_dir.write_file("config/local.data", "{'a':\"b\"}\n");
  EXPECT_EQ(api().read_from_local(""), "{'a':\"b\"}\n");
}

// run_process passes the params text as one argument. query_process_params then finds it by the
// started program's file name, a non-ASCII one here, and answers it parsed as JSON. Any other name
// gets code -1.
TEST_F(olvane_page_api_test, process_params_are_those_run_process_started_with) {
  write_recording_program(app_dir.file("tools/启动器"));
  const std::string params = R"({"ver":1})";
  Json::Value request(Json::objectValue);
  request["path"] = app_dir.file("tools/启动器").string();
  request["params"] = params;
  ASSERT_EQ(parsed(api().run_process(write_compact_json(request)))["code"], 0);
  EXPECT_EQ(recorded_arguments(app_dir.file("tools/启动器"), std::chrono::seconds(10)), params + "\n");
  EXPECT_EQ(api().query_process_params("启动器"), R"({"code":0,"data":{"ver":1},"msg":""})");
  EXPECT_EQ(api().query_process_params("other"), R"({"code":-1,"data":"","msg":""})");
}

// The config folder is created first because the stored pair lives under it. A key never written
// still gets code 0, with an empty val.
TEST_F(olvane_page_api_test, read_keylocal_answers_the_stored_value_or_empty) {
  std::filesystem::create_directories(app_dir.file("config"));
  ASSERT_EQ(parsed(api().write_keylocal(R"({"key":"seat","val":"A7"})"))["code"], 0);
  EXPECT_EQ(api().read_keylocal(R"({"key":"seat"})"), R"({"code":0,"data":{"key":"seat","val":"A7"},"msg":""})");
  EXPECT_EQ(api().read_keylocal(R"({"key":"never"})"), R"({"code":0,"data":{"key":"never","val":""},"msg":""})");
}

// Unlike run_process, run_monitor splits params at spaces, so "-a 1" arrives as two arguments. A
// program that does not exist gets code -1 with the params appended, and the params are logged at
// debug level before the start is attempted.
TEST_F(olvane_page_api_test, run_monitor_starts_the_program_or_names_the_failure) {
  write_recording_program(app_dir.file("tools/monitor"));
  const std::string path = app_dir.file("tools/monitor").string();
  EXPECT_EQ(api().run_monitor(R"({"path":")" + path + R"(","params":"-a 1"})"), R"({"code":0,"data":"\"fail\"","msg":""})");
  EXPECT_EQ(recorded_arguments(app_dir.file("tools/monitor"), std::chrono::seconds(10)), "-a\n1\n");
  EXPECT_EQ(api().run_monitor(R"({"path":")" + app_dir.file("tools/none").string() + R"(","params":"-b"})"),
            R"({"code":-1,"data":"\"fail\"","msg":"zorvik::base_api_t::impl::run_monitor-b"})");
  EXPECT_TRUE(log.has(logger::level_t::debug, "before transfer:-b"));
}

// The ban word text is split at commas into a JSON array. bind_main_web replaces the name set by
// set_main_web_name, and write_cache_data files its value under its "type".
TEST_F(olvane_page_api_test, shared_handlers_work_on_this_objects_state) {
  api().set_ban_words_source([] { return std::string("赌,毒"); });
  EXPECT_EQ(api().get_ban_words(""), R"({"code":0,"data":["赌","毒"],"msg":""})");

  api().set_main_web_name("main");
  EXPECT_EQ(api().main_web_name(), "main");
  ASSERT_EQ(api().bind_main_web(R"({"wnd_id":"index"})"), okay);
  EXPECT_EQ(api().main_web_name(), "index");

  api().write_cache_data(R"({"type":"ads","value":{"id":3}})");
  EXPECT_EQ(api().cache().find("ads").value_or(std::vector<Json::Value>{}).size(), 1u);

  // ping answers "" at once; its result arrives later through the set_to_browser callback, once
  // start_job_worker is running. The promise carries that envelope back to the test, which waits
  // up to 30 seconds.
  std::promise<std::string> answer;
  api().set_to_browser([&answer](const std::string& envelope) { answer.set_value(envelope); });
  api().start_job_worker();
  EXPECT_EQ(api().ping("ping", R"({"tryCnts":1,"ips":["127.0.0.1"]})"), "");
  auto envelope = answer.get_future();
  ASSERT_EQ(envelope.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(parsed(envelope.get())["wnd_id"], "main");
}

// Parameter texts a page may send by mistake get each handler's own failure reply.
TEST_F(olvane_page_api_test, malformed_parameters_get_the_handlers_failure_reply) {
  using handler_t = std::string (base_api_t::*)(const std::string&);
  // One row per handler: a parameter text with a field of the wrong type, and the message it must
  // answer with.
  struct case_t {
    const char* name;
    handler_t handler;
    const char* wrong_typed;
    std::string msg;  // followed by the parameter text when `with_params`
    bool with_params;
  };
  const std::vector<case_t> cases = {
      {"launch_game", &base_api_t::launch_game, R"({"game_id":5})", "zorvik::base_api_t::launch_game", true},
      {"create_desk_shortcut", &base_api_t::create_desk_shortcut, R"({"lnk_file_dir":["/tmp"]})",
       "zorvik::base_api_t::create_desk_shortcut", true},
      {"create_desk_image", &base_api_t::create_desk_image, R"({"image_file":"a","option":"x"})",
       "zorvik::base_api_t::create_desk_image", true},
      {"run_monitor", &base_api_t::run_monitor, R"({"path":1})", "zorvik::base_api_t::run_monitor", true},
      {"is_file_exist", &base_api_t::is_file_exist, R"({"file_path":{}})", "parse json fail", false},
      {"read_keylocal", &base_api_t::read_keylocal, R"({"key":2})", "read file fail", false},
      {"bind_zorvik_user", &base_api_t::bind_zorvik_user, R"({"user_id":[]})", "bind_zorvik_user failed", false},
  };
  // Each handler gets three texts that are not JSON objects plus its own wrongly-typed object, and
  // every one must give code -1 and that handler's message.
  for (const case_t& c : cases) {
    for (const std::string params : {"not json", "[1,2]", "\"text\"", c.wrong_typed}) {
      // The handler is called through the member pointer on the fixture's single api object.
      const Json::Value reply = parsed((api().*c.handler)(params));
      EXPECT_EQ(reply["code"], -1) << c.name << " " << params;
      EXPECT_EQ(reply["msg"], c.with_params ? c.msg + params : c.msg) << c.name << " " << params;
    }
  }
}

}  // namespace
}  // namespace zorvik::testing
