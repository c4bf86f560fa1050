// End to end on the real engine: a page served over HTTP on 127.0.0.1 calls page functions
// through the bridge and its callbacks receive the replies; the ping answer comes back as a
// push into the page.
#include <algorithm>
#include <filesystem>

#include "cpp_lib/framework/cef/web.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "cpp_lib/page_api/cashier/base_api.h"
#include "cpp_lib/page_api/common/page_push.h"
#include "cpp_lib/page_api/cashier/init_push.h"
#include "platform/win/gui_thread.h"
#include "tests/support/gui_thread_fixture.h"
#include "tests/support/local_http_server.h"

namespace zorvik::testing {
namespace {

// Each call is ExcuteCpp(name, params, callback name). The callbacks pass their replies back
// through "report", tagged with a prefix the test looks up. cbWrite chains a read_keylocal, so
// read= and value= come only after write=. ping names no callback: its answer arrives as a
// to_browser push.
const char page_html[] = R"(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
function report(t) { ExcuteCpp('report', t, ''); }
function to_browser(r) { report('ping=' + r); }
function cbRead(r) { report('read=' + r); report('value=' + JSON.parse(r).data.val); }
function cbWrite(r) { report('write=' + r); ExcuteCpp('read_keylocal', '{"key":"k"}', 'cbRead'); }
function cbLocal(r) { report('local=' + r); }
function cbExist(r) { report('exist=' + r); }
function cbBind(r) { report('bind=' + r); }
ExcuteCpp('RegisterBrowser', 'main', '');
ExcuteCpp('write_keylocal', JSON.stringify({key: 'k', val: "it's a \\ and\na new line 网吧"}), 'cbWrite');
ExcuteCpp('write_to_local', "x'\\\r\ny", '');
ExcuteCpp('read_from_local', '', 'cbLocal');
ExcuteCpp('is_file_exist', '{"file_path":"/"}', 'cbExist');
ExcuteCpp('bind_main_web', '{"wnd_id":"mainIndex"}', 'cbBind');
ExcuteCpp('ping', '{"tryCnts":1,"ips":["127.0.0.1"]}', '');
</script></body></html>)";

class page_api_webkit_test : public test_support::gui_thread_test {
 protected:
  // Runs on the GTK GUI backend, where monitor_program uses the headless one.
  page_api_webkit_test() : gui_thread_test(win::gui_backend::gtk) {}

  void SetUp() override {
    gui_thread_test::SetUp();
    // Engine cache and data go into the test folder, not the user's home.
    setenv("XDG_CACHE_HOME", folder.file("cache").c_str(), 1);
    setenv("XDG_DATA_HOME", folder.file("data").c_str(), 1);
    std::filesystem::create_directories(folder.file("config"));
    web = std::make_unique<cef::web_t>([](const std::string&) {}, [](const std::string&) {},
                                       [](const std::string&) { return true; },
                                       [](int, const std::string&, const std::string&, const std::string&) {});
    ASSERT_TRUE(web->initialize(nullptr));
    // The page is served from the local server's origin, which is marked trusted before the
    // browser opens.
    web->set_trusted_origins({site.origin()});
    web->register_function("report", [this](const std::string& text) {
      reports.push_back(text);
      return std::string();
    });
    // The API's log lines are discarded; only the replies are checked.
    api = std::make_unique<base_api_t>([](logger::level_t, const std::string&) {}, pool);
    register_entry("write_keylocal", &base_api_t::write_keylocal);
    register_entry("read_keylocal", &base_api_t::read_keylocal);
    register_entry("write_to_local", &base_api_t::write_to_local);
    register_entry("read_from_local", &base_api_t::read_from_local);
    register_entry("is_file_exist", &base_api_t::is_file_exist);
    register_entry("bind_main_web", &base_api_t::bind_main_web);
    // ping takes the page name as its first argument, since "ping" and "s_ping" share one handler.
    web->register_function("ping", [this](const std::string& params) { return api->ping("ping", params); });
    // The main window's to_browser: on the GUI thread, the content to the named page.
    api->set_to_browser([this](const std::string& envelope) {
      // The envelope is copied into the posted task, so it outlives the callback that received it.
      win::post_to_gui_thread([this, envelope] {
        const auto parsed = parse_json_object(envelope);
        // The envelope's wnd_id names the browser, and its content becomes the argument of that
        // page's to_browser.
        run_js_function(*web, (*parsed)["wnd_id"].asString(), "to_browser", (*parsed)["content"].asString());
      });
    });
    // ping requests are queued as jobs; without this worker the ping= report would never arrive.
    api->start_job_worker();
  }
  void TearDown() override {
    // The API holds callbacks that use web, so it is released before web and before CefShutdown.
    api.reset();
    web.reset();
    CefShutdown();
    gui_thread_test::TearDown();
  }

  void register_entry(const std::string& name, std::string (base_api_t::*handler)(const std::string&)) {
    // The member pointer lets one lambda shape serve every handler that takes and returns a
    // string.
    web->register_function(name, [this, handler](const std::string& params) { return ((*api).*handler)(params); });
  }
  std::string reported(const std::string& prefix) {
    for (const auto& text : reports)
      if (text.rfind(prefix, 0) == 0) return text.substr(prefix.size());
    return "<none>";
  }

  test_support::local_http_server site;
  std::unique_ptr<cef::web_t> web;
  task::task_pool_t pool{[](logger::level_t, const std::string&) {}};
  std::unique_ptr<base_api_t> api;
  std::vector<std::string> reports;
};

TEST_F(page_api_webkit_test, page_functions_answer_the_page_through_the_bridge) {
  site.server().Get("/index.html", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(page_html, "text/html; charset=utf-8");
  });
  ASSERT_TRUE(web->create_browser(nullptr, site.origin() + "/index.html", [](CefBrowser*) { return std::string("page"); },
                                  RECT{0, 0, 640, 480}));
  const char* expected[] = {"write=", "read=", "value=", "local=", "exist=", "bind=", "ping="};
  // Pumps until all seven tags have been reported or 40 s pass; on failure the reports are
  // printed.
  EXPECT_TRUE(pump_until([&] {
    return std::all_of(std::begin(expected), std::end(expected),
                       [&](const char* prefix) { return reported(prefix) != "<none>"; });
  }, std::chrono::seconds(40))) << ::testing::PrintToString(reports);

  const std::string value = "it's a \\ and\na new line 网吧";
  EXPECT_EQ(reported("write="), R"({"code":0,"data":"","msg":""})");
  // read= must equal a direct read_keylocal call, so the bridge hands the reply over unchanged.
  EXPECT_EQ(reported("read="), api->read_keylocal(R"({"key":"k"})"));
  // The value keeps its apostrophe, backslash, line feed and non-ASCII text through JSON and the
  // bridge.
  EXPECT_EQ(reported("value="), value);
  // write_to_local stores raw text, so read_from_local returns it byte for byte, CR LF included.
  EXPECT_EQ(reported("local="), "x'\\\r\ny");
  EXPECT_EQ(reported("exist="), R"({"code":0,"data":"","msg":""})");
  EXPECT_EQ(reported("bind="), R"({"code":0,"data":"","msg":""})");
  EXPECT_EQ(api->main_web_name(), "mainIndex");
  // A reply that fails to parse becomes a null value, so the checks below fail rather than
  // dereference nothing.
  const Json::Value ping = parse_json_object(reported("ping=")).value_or(Json::Value());
  EXPECT_EQ(ping["code"], 0) << reported("ping=");
  EXPECT_EQ(ping["data"]["type"], "ping");
  EXPECT_EQ(ping["data"]["ips"][0]["ip"], "127.0.0.1");
  EXPECT_GE(ping["data"]["ips"][0]["take_up_time"].asInt(), 0);
}

}  // namespace
}  // namespace zorvik::testing
