// The page functions called by name through the shell's bridge (fake engine), registered the
// way the console's table registers them, and the pushes into pages.
#include <filesystem>

#include "cpp_lib/framework/cef/js_code.h"
#include "cpp_lib/framework/cef/tests/fixture.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/common/page_push.h"
#include "cpp_lib/page_api/cashier/init_push.h"
#include "cpp_lib/page_api/common/system_info.h"
#include "cpp_lib/page_api/cashier/upgrade.h"
#include "platform/win/core/registry.h"
#include "cpp_lib/page_api/cashier/tests/page_api_fixture.h"
#include "platform/win/gui_thread.h"

namespace zorvik::testing {
namespace {

class page_calls_test : public cef::testing::shell_test {
 protected:
  void SetUp() override {
    shell_test::SetUp();
    std::filesystem::create_directories(dir.file("config"));
    make_shell();
    register_entry("write_keylocal", &base_api_t::write_keylocal);
    register_entry("read_keylocal", &base_api_t::read_keylocal);
    register_entry("is_file_exist", &base_api_t::is_file_exist);
    register_entry("read_from_local", &base_api_t::read_from_local);
    register_entry("write_to_local", &base_api_t::write_to_local);
    register_entry("bind_main_web", &base_api_t::bind_main_web);
    register_entry("app_path", &base_api_t::app_path);
    // The browser is opened as "mainIndex", the name bind_main_web binds later.
    browser = open("mainIndex");
    // Page calls come from this child frame with id 9 on the trusted origin, not from the main
    // frame.
    frame = browser->add_frame(9, cef::testing::trusted + "/frame.html", cef::testing::trusted);
    // The frame's window object, on which page_call invokes ExcuteCpp.
    window = window_of(browser, frame);
  }
  void TearDown() override {
    api.reset();
    shell_test::TearDown();
  }

  // One entry as the console's table files it: the entry line, then the handler.
  void register_entry(const std::string& name, std::string (base_api_t::*handler)(const std::string&)) {
    web->register_function(name, [this, name, handler](const std::string& params) {
      // name + "(%s)" is the format string, so the line reads like read_keylocal({"key":"k"}); the
      // first test checks this line.
      logger::log_format(app_log.callback(), logger::level_t::info, (name + "(%s)").c_str(), params);
      return ((*api).*handler)(params);
    });
  }
  // Calls `name` from the frame; the code the page's callback was run with.
  std::string page_call(const std::string& name, const std::string& params) {
    // Cleared so the last script afterwards belongs to this call alone.
    frame->executed.clear();
    // Every call names the same callback, "cb".
    cef_fake::call(window, "ExcuteCpp", cef::testing::strings({name, params, "cb"}));
    cef_fake::run_pending();
    // "<no callback>" when the frame ran no script for this call.
    return frame->executed.empty() ? std::string("<no callback>") : frame->executed.back().code;
  }
  // The exact script page_call should see for a reply: "cb" called with the reply encoded by
  // js_call_code.
  static std::string callback_with(const std::string& reply) { return cef::js_call_code("cb", reply); }

  captured_log_t app_log;
  task::task_pool_t pool{app_log.callback()};
  // Built after app_log and pool, whose callbacks it uses. TearDown resets it before the shell is
  // torn down.
  std::unique_ptr<base_api_t> api = std::make_unique<base_api_t>(app_log.callback(), pool);
  CefRefPtr<cef_fake::fake_browser> browser;
  CefRefPtr<cef_fake::fake_frame> frame;
  CefRefPtr<CefV8Value> window;
};

TEST_F(page_calls_test, replies_reach_the_callback_unchanged) {
  // Apostrophe, double quote, backslash, line feed and non-ASCII text must all survive JSON and
  // script escaping.
  const std::string value = "it's a \\ and a \"quote\"\nnext line 网吧";
  Json::Value request(Json::objectValue);
  request["key"] = "k";
  request["val"] = value;
  // write_compact_json builds the params, so the value's special characters are JSON-escaped on
  // the way in.
  EXPECT_EQ(page_call("write_keylocal", write_compact_json(request)), callback_with(R"({"code":0,"data":"","msg":""})"));
  const std::string reply = api->read_keylocal(R"({"key":"k"})");
  EXPECT_EQ(parsed(reply)["data"]["val"], value);
  // The bridged reply equals the direct one, so nothing between handler and callback alters it.
  EXPECT_EQ(page_call("read_keylocal", R"({"key":"k"})"), callback_with(reply));
  // register_entry's log line shows the params exactly as the page sent them.
  EXPECT_TRUE(app_log.has(logger::level_t::info, R"(read_keylocal({"key":"k"}))"));
}

TEST_F(page_calls_test, plain_text_results_reach_the_callback_unchanged) {
  // Apostrophes, a backslash, CR LF and the UTF-8 bytes of U+2028, a character a JavaScript string
  // literal may not hold raw.
  const std::string text = "{'a':\"\\\"}\r\nline\xe2\x80\xa8";
  // An empty result still runs the callback, with an empty string.
  EXPECT_EQ(page_call("write_to_local", text), callback_with(""));
  EXPECT_EQ(page_call("read_from_local", ""), callback_with(text));
  EXPECT_EQ(page_call("read_from_local", ""), "cb('{\\'a\\':\"\\\\\"}\\r\\nline\\u2028')");
}

TEST_F(page_calls_test, handlers_answer_bad_parameters_without_throwing) {
  // An array where an object is expected: the reply carries code -1 and the parse message instead
  // of an exception leaving the bridge.
  EXPECT_EQ(page_call("is_file_exist", "[1]"), callback_with(R"({"code":-1,"data":"parse json exception","msg":"parse json fail"})"));
  // An object where a string is expected: the reply's data is jsoncpp's conversion message.
  EXPECT_EQ(page_call("bind_main_web", R"({"wnd_id":{}})"),
            callback_with(R"({"code":-1,"data":"Type is not convertible to string","msg":"bind_main_web failed"})"));
  // A valid call after the failures still binds the name.
  EXPECT_EQ(page_call("bind_main_web", R"({"wnd_id":"mainIndex"})"), callback_with(R"({"code":0,"data":"","msg":""})"));
  EXPECT_EQ(api->main_web_name(), "mainIndex");
  EXPECT_EQ(page_call("app_path", ""), callback_with(api->app_path("")));
}

// Every page function of the page API, filed under its page name the way the console's table
// files it (inline entries written out as the table writes them), answers through the bridge.
TEST_F(page_calls_test, every_page_name_answers_through_the_bridge) {
  // Registry writes go to a folder inside the test folder; the default is restored at the end.
  win::registry::set_store_dir(dir.file("registry"));
  // Section a, key b, which the write_ini row overwrites and the read_ini row reads back.
  dir.write_file("config/config.ini", "[a]\nb=c\n");
  std::vector<std::string> bound;
  // Records each id that bind_staff_ticket passes on.
  api->set_bind_staff([&](const std::string& id, const std::string&) { bound.push_back(id); });
  int quits = 0;
  base_api_t& page_api = *api;
  // The state behind the API, read at the end for the stored config and the job queue.
  base_api_t::impl& state = state_of(*api);
  using entry_t = std::function<std::string(const std::string&)>;
  // Wraps a member that takes and returns a string as a table entry bound to this API.
  auto handler = [&page_api](std::string (base_api_t::*member)(const std::string&)) -> entry_t {
    return [&page_api, member](const std::string& params) { return (page_api.*member)(params); };
  };
  struct row_t {
    const char* name;
    entry_t entry;
    std::string params;
    std::string reply;  // what the page's callback receives
  };
  // The reply of a successful call that has no data.
  const std::string empty_ok = R"({"code":0,"data":"","msg":""})";
  // Rows run in order, so later rows see earlier ones. read_cache_data answers null, then ["it's"]
  // after the write, then null after the clear. Each write row precedes its read row. A reply of
  // "" means the callback runs with an empty string.
  const row_t rows[] = {
      {"spread_cfg_info", handler(&base_api_t::spread_cfg_info), "cfg 1", ""},
      {"open_default_browser", handler(&base_api_t::open_default_browser), "x",
       R"({"code":-1,"data":"\"\"","msg":"zorvik::base_api_t::open_default_browserx"})"},
      {"run_monitor", handler(&base_api_t::run_monitor), "x", R"({"code":-1,"data":"","msg":"zorvik::base_api_t::run_monitorx"})"},
      {"run_process", handler(&base_api_t::run_process), "x", R"({"code":-1,"data":"","msg":"zorvik::base_api_t::run_processx"})"},
      {"run_game", handler(&base_api_t::run_game), R"({"xygt":"1"})", empty_ok},
      {"create_desk_shortcut", handler(&base_api_t::create_desk_shortcut), R"({"lnk_file_dir":""})",
       R"({"code":-1,"data":"\"fail\"","msg":"lnk file dir is empty!"})"},
      {"create_desk_image", handler(&base_api_t::create_desk_image), "x",
       R"({"code":-1,"data":"\"\"","msg":"zorvik::base_api_t::create_desk_imagex"})"},
      {"query_jf_netbar_info", [](const std::string&) { return api_reply(0, "", base_api_t::query_jf_netbar_info()); }, "",
       R"({"code":0,"data":{"id":"","netbar_name":""},"msg":""})"},
      {"query_wsk_netbar_info", [](const std::string&) { return api_reply(0, "", base_api_t::query_wsk_netbar_info()); }, "",
       R"({"code":0,"data":{"agid":"","id":"","netbar_name":""},"msg":""})"},
      {"query_netbar_info", handler(&base_api_t::query_netbar_info), "",
       R"({"code":0,"data":{"hwz":{"id":"","netbar_name":""},"wsk":{"agid":"","id":"","netbar_name":""},)"
       R"("zorvik":{"agid":"","id":"","netbar_name":""}},"msg":""})"},
      {"app_path", handler(&base_api_t::app_path), "", R"({"code":0,"data":{"path":")" + dir.path().string() + R"(/"},"msg":""})"},
      {"read_cache_data", [&page_api](const std::string& type) { return page_api.read_cache_data(type); }, "t",
       R"({"code":0,"data":null,"msg":""})"},
      {"write_cache_data", [&page_api](const std::string& params) { page_api.write_cache_data(params); return std::string(); },
       R"({"type":"t","value":"it's"})", ""},
      {"read_cache_data", [&page_api](const std::string& type) { return page_api.read_cache_data(type); }, "t",
       R"({"code":0,"data":["it's"],"msg":""})"},
      {"clear_cache_data", [&page_api](const std::string& type) { page_api.clear_cache_data(type); return std::string(); }, "t", ""},
      {"read_cache_data", [&page_api](const std::string& type) { return page_api.read_cache_data(type); }, "t",
       R"({"code":0,"data":null,"msg":""})"},
      {"is_file_exist", handler(&base_api_t::is_file_exist), R"({"file_path":"/"})", empty_ok},
      {"write_to_local", handler(&base_api_t::write_to_local), "local\\'text", ""},
      {"read_from_local", handler(&base_api_t::read_from_local), "", "local\\'text"},
      {"write_keylocal", handler(&base_api_t::write_keylocal), R"({"key":"k","val":"v"})", empty_ok},
      {"read_keylocal", handler(&base_api_t::read_keylocal), R"({"key":"k"})", R"({"code":0,"data":{"key":"k","val":"v"},"msg":""})"},
      {"query_process_params", handler(&base_api_t::query_process_params), "none", R"({"code":-1,"data":"","msg":""})"},
      {"ping", [&page_api](const std::string& params) { return page_api.ping("ping", params); }, R"({"ips":[]})", ""},
      {"s_ping", [&page_api](const std::string& params) { return page_api.ping("s_ping", params); }, R"({"ips":[]})", ""},
      {"write_ini", handler(&base_api_t::write_ini), R"({"section":"a","key":"b","v":"网吧"})", empty_ok},
      {"read_ini", handler(&base_api_t::read_ini), R"({"section":"a","key":"b"})",
       R"({"code":0,"data":{"key":"b","val":"网吧"},"msg":""})"},
      {"bind_main_web", handler(&base_api_t::bind_main_web), R"({"wnd_id":"mainIndex"})", empty_ok},
      {"bind_staff_ticket", handler(&base_api_t::bind_staff_ticket), R"({"id":"7","ticket":"t"})", empty_ok},
      {"get_ban_words", handler(&base_api_t::get_ban_words), "", api->get_ban_words("")},
      {"launch_svcset", [&quits](const std::string&) { launch_svcset_and_quit([&quits] { ++quits; }); return std::string(); }, "", ""},
  };
  for (const row_t& row : rows) {
    // Each row is registered under its page name just before it is called.
    web->register_function(row.name, row.entry);
    // The row name in the failure output shows which entry broke.
    EXPECT_EQ(page_call(row.name, row.params), callback_with(row.reply)) << row.name;
  }
  // Entries whose answer depends on the machine: a success reply of the handler's shape.
  const std::pair<const char*, entry_t> machine_rows[] = {
      {"query_process", handler(&base_api_t::query_process)},
      {"query_system_info", handler(&base_api_t::query_system_info)},
      {"query_computer_info", handler(&base_api_t::query_computer_info)},
  };
  // Only the start of the reply is checked: code 0 followed by a data field, whatever the machine
  // returns.
  for (const auto& [name, entry] : machine_rows) {
    web->register_function(name, entry);
    const std::string code = page_call(name, "");
    // Stops at the first entry that does not answer with success.
    ASSERT_EQ(code.rfind("cb('{\"code\":0,\"data\":", 0), 0u) << name << ": " << code;
  }
  // The spread_cfg_info row stored "cfg 1" under 2001.
  EXPECT_EQ(state.spread_cfg.find(2001), "cfg 1");
  EXPECT_EQ(page_api.main_web_name(), "mainIndex");
  // Only the id reaches the bind_staff callback, and only once.
  EXPECT_EQ(bound, std::vector<std::string>{"7"});
  EXPECT_EQ(quits, 0);  // no service-settings program beside the console
  {
    // The job list is read under its own mutex.
    std::lock_guard lock(state.jobs.mutex);
    EXPECT_EQ(state.jobs.jobs.size(), 2u);  // the two ping requests wait for the job worker
  }
  // Restores the default registry store, so later tests do not write into this folder.
  win::registry::set_store_dir(std::nullopt);
}

class page_push_test : public cef::testing::shell_test {
 protected:
  void SetUp() override {
    shell_test::SetUp();
    make_shell();
  }
  // Every script run in the browser's main frame, in order.
  std::vector<std::string> pushed(const CefRefPtr<cef_fake::fake_browser>& browser) {
    std::vector<std::string> codes;
    for (const auto& script : browser->main_frame->executed) codes.push_back(script.code);
    return codes;
  }
  captured_log_t app_log;
};

TEST_F(page_push_test, run_js_function_drops_line_feeds_and_escapes_the_rest) {
  auto main = open("main");
  // The line feed is dropped, not escaped: "a\nb" arrives as 'ab'.
  EXPECT_TRUE(run_js_function(*web, "main", "AppCallback", "a\nb"));
  // The backslash and apostrophe each get a backslash; the double quote stays as it is inside the
  // single-quoted literal.
  EXPECT_TRUE(run_js_function(*web, "main", "AppCallback", "x\\\"y'z"));
  // An empty JSON value is pushed as '{}'; this push also writes the debug line checked below.
  EXPECT_TRUE(push_data_to_web(*web, app_log.callback(), "main", "AppCallback", {}));
  EXPECT_EQ(pushed(main), (std::vector<std::string>{"AppCallback('ab')", "AppCallback('x\\\\\"y\\'z')", "AppCallback('{}')"}));
  // A name with no open page gives false.
  EXPECT_FALSE(run_js_function(*web, "absent", "AppCallback", "{}"));
  EXPECT_TRUE(app_log.has(logger::level_t::debug, "browser_name=main,fun_name=AppCallback,js={}"));
}

TEST_F(page_push_test, view_mode_follows_the_work_area_width) {
  // Below 1920 the mode is "0"; 1920 gives "1" and 2560 gives "2".
  EXPECT_EQ(view_mode_of_width(1919), "0");
  EXPECT_EQ(view_mode_of_width(1920), "1");
  EXPECT_EQ(view_mode_of_width(2560), "2");
}

TEST_F(page_push_test, init_info_pushes_twelve_items_or_seven_for_partners) {
  auto main = open("main");
  // The pushes below show the fields in order: HTTP port, partner flag, bar ip, bar port, API
  // port, bar id, bar name, then work area width and height.
  web_init_info_t info{"9980", false, "10.0.0.1", "16510", "16520", "77", "星星网吧", 1920, 1040};
  // Receives the mode derived from the work area width, read back with get().
  view_mode_t view_mode;
  push_web_init_info(*web, app_log.callback(), info, view_mode);
  auto codes = pushed(main);
  // Twelve pushes in a fixed order: mac, ip, http_port, channel, version, resolution, view_mode,
  // bar_ip, bar_port, api_port, bar_id and bar_name.
  ASSERT_EQ(codes.size(), 12u);
  EXPECT_EQ(codes[2], R"(AppCallback('{"key":"http_port","type":"localstorage","value":"9980"}'))");
  EXPECT_EQ(codes[5], R"(AppCallback('{"key":"resolution","type":"localstorage","value":"1920_1040"}'))");
  EXPECT_EQ(codes[6], R"(AppCallback('{"key":"view_mode","type":"localstorage","value":"1"}'))");
  EXPECT_EQ(codes[11], R"(AppCallback('{"key":"bar_name","type":"localstorage","value":"星星网吧"}'))");
  EXPECT_EQ(view_mode.get(), "1");
  // The ip, mac and version depend on the machine, so the expected values are read the same way.
  const std::string ip = get_active_ethernet_ipv4();
  const std::string mac = sys_util::get_mac_number();
  const std::string version = wstring_to_utf8(sys_util::get_app_version());
  EXPECT_TRUE(app_log.has(logger::level_t::info, "init storage ip = " + ip + ", mac = " + mac + ", ver = " + version + "."));
  EXPECT_EQ(codes[0], R"(AppCallback('{"key":"mac","type":"localstorage","value":")" + mac + R"("}'))");
  EXPECT_EQ(codes[1], R"(AppCallback('{"key":"ip","type":"localstorage","value":")" + ip + R"("}'))");
  EXPECT_EQ(codes[3], R"(AppCallback('{"key":"channel","type":"localstorage","value":"0"}'))");
  EXPECT_EQ(codes[4], R"(AppCallback('{"key":"version","type":"localstorage","value":")" + version + R"("}'))");
  EXPECT_EQ(codes[7], R"(AppCallback('{"key":"bar_ip","type":"localstorage","value":"10.0.0.1"}'))");
  EXPECT_EQ(codes[8], R"(AppCallback('{"key":"bar_port","type":"localstorage","value":"16510"}'))");
  EXPECT_EQ(codes[9], R"(AppCallback('{"key":"api_port","type":"localstorage","value":"16520"}'))");
  EXPECT_EQ(codes[10], R"(AppCallback('{"key":"bar_id","type":"localstorage","value":"77"}'))");

  // Cleared so the second run's pushes are counted on their own.
  main->main_frame->executed.clear();
  // With the partner flag only seven pushes remain, and index 3 is still channel, now "1". The
  // width 1366 gives view mode "0".
  info.partner_channel = true;
  info.work_area_width = 1366;
  push_web_init_info(*web, app_log.callback(), info, view_mode);
  codes = pushed(main);
  ASSERT_EQ(codes.size(), 7u);
  EXPECT_EQ(codes[3], R"(AppCallback('{"key":"channel","type":"localstorage","value":"1"}'))");
  EXPECT_EQ(view_mode.get(), "0");
}

TEST_F(page_push_test, view_mode_change_reaches_main_then_the_open_pages) {
  auto main = open("main");
  auto index = open("mainIndex");
  auto voicemail = open("voicemail_Notice");
  // The delayed notice runs on the headless GUI thread's timer, driven by the clock set next.
  ASSERT_TRUE(win::init_gui_thread(win::gui_backend::headless));
  auto now = std::chrono::steady_clock::now();
  // now is captured by reference, so advancing it below moves the GUI clock without sleeping.
  win::set_gui_clock([&now] { return now; });
  // The first pump gives "main" its view_mode storage item at once.
  notify_view_mode_changed(*web, "2");
  win::pump_messages();
  EXPECT_EQ(pushed(main), (std::vector<std::string>{R"(AppCallback('{"key":"view_mode","type":"localstorage","value":"2"}'))"}));
  EXPECT_TRUE(pushed(index).empty()) << "the open pages are told only 500 ms later";
  // After exactly 500 ms, the other open pages, mainIndex and voicemail_Notice, each get one
  // view_mode_changed push.
  now += std::chrono::milliseconds(500);
  win::pump_messages();
  const std::string changed = R"(AppCallback('{"type":"view_mode_changed","value":"2"}'))";
  EXPECT_EQ(pushed(index), std::vector<std::string>{changed});
  EXPECT_EQ(pushed(voicemail), std::vector<std::string>{changed});
  // Restores the real clock and ends the GUI thread, so later tests start without either.
  win::set_gui_clock({});
  win::shutdown_gui_thread();
}

}  // namespace
}  // namespace zorvik::testing
