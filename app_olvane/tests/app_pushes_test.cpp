// The pushes into the main page on the fake engine: what a loaded index page is told, the café
// server's name for the PC (a stand-in on its fixed port 16520), and text that survives the trip.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "app_olvane/tests/olvane_page_fixture.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "cpp_lib/page_api/common/system_info.h"
#include "platform/win/monitors.h"
#include "tests/support/refused_threads.h"

namespace {

using olvane_testing::olvane_page_test;

// The café server on 127.0.0.1:16520, answering "/get_chadapter_info" as the test says.
class fake_cafe_server {
 public:
  fake_cafe_server() {
    // Each request is counted under the lock before it waits, so a test polling requests() sees a
    // held request at once. The wait drops the mutex while holding_ is true, so answer(),
    // requests() and release() can still run.
    server_.Post("/get_chadapter_info", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      ++requests_;
      released_.wait(lock, [this] { return !holding_; });
      res.set_content(answer_, "application/json");
    });
    // Binding happens before the listen thread starts, so bound() is settled when the constructor
    // returns. If the port is taken, bound_ stays false and the yield loop is skipped instead of
    // spinning until the server runs.
    bound_ = server_.bind_to_port("127.0.0.1", 16520);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (bound_ && !server_.is_running()) std::this_thread::yield();
  }
  // release() must come before stop(): a handler still waiting on released_ would otherwise never
  // return. The join then waits for listen_after_bind to end.
  ~fake_cafe_server() {
    release();
    server_.stop();
    thread_.join();
  }
  bool bound() const { return bound_; }
  // The body is read when a request is answered, not when it arrives, so a held request gets
  // whatever body is set before release().
  void answer(std::string body) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(body);
  }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Requests wait for their answer until release().
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  // holding_ is cleared under the lock and the notify follows. A woken handler rechecks holding_
  // under the mutex, so a request that starts waiting just before release() is still freed.
  void release() {
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
    }
    released_.notify_all();
  }

 private:
  httplib::Server server_;
  bool bound_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::string answer_;
  // Counts every request since construction, held ones included, and is never reset, so tests
  // compare running totals.
  int requests_ = 0;
  bool holding_ = false;
  std::condition_variable released_;
};

// The text argument of a page-function call `function('...')`, its escapes undone.
std::string js_argument(const std::string& code, const std::string& function) {
  // The code must be exactly function('literal'); rfind(open, 0) tests only the prefix. For
  // example, "AppCallback('a\'b')" has a 13-character prefix, the literal is a\'b, and the text
  // returned is a'b.
  const std::string open = function + "('";
  EXPECT_EQ(code.rfind(open, 0), 0u) << code;
  EXPECT_TRUE(code.ends_with("')")) << code;
  const std::string literal = code.substr(open.size(), code.size() - open.size() - 2);
  std::string text;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (literal[i] != '\\') {
      EXPECT_NE(literal[i], '\'') << "an unescaped quote ends the literal: " << code;
      text += literal[i];
      continue;
    }
    const char escaped = literal[++i];
    if (escaped == 'n') text += '\n';
    else if (escaped == 'r') text += '\r';
    else if (escaped == 'u') text += literal.substr(i + 1, 4) == "2028" ? "\xE2\x80\xA8" : "\xE2\x80\xA9", i += 4;
    else if (escaped == 'x') text += '\0', i += 2;
    else text += escaped;
  }
  return text;
}

// The local-storage items the page was told, in order, as "key=value".
std::vector<std::string> local_storage_pushes(const std::vector<std::string>& scripts) {
  std::vector<std::string> items;
  for (const auto& script : scripts) {
    // Each script must be an AppCallback call carrying a JSON object with exactly three members
    // and type "localstorage". A mismatch fails the expectation, but a parsable message is still
    // listed.
    const auto message = zorvik::parse_json_object(js_argument(script, "AppCallback"));
    EXPECT_TRUE(message && message->size() == 3 && (*message)["type"] == "localstorage") << script;
    if (message) items.push_back((*message)["key"].asString() + "=" + (*message)["value"].asString());
  }
  return items;
}

class app_pushes_test : public olvane_page_test {
 protected:
  // Config is written and then reread, so the server IP and port 9000 reach the café items. The
  // single monitor's 1920x1040 work area is what becomes "resolution=1920_1040". start_tasks runs
  // last so subclasses can replace it.
  void SetUp() override {
    olvane_page_test::SetUp();
    folder.write_file("config/config.toml", "[config]\nserverip = \"127.0.0.1\"\nhttpport = 9000\n");
    app->m_pAppCore->read_config();
    win::set_monitors({{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}, true}});
    start_tasks();
  }
  // Virtual so that refused_task_worker_test can start the tasks with threads refused.
  virtual void start_tasks() { app->m_pAppCore->tasks().start(); }  // the café server is asked there
  void TearDown() override {
    // The monitor list is cleared so the fake setup does not carry into the next test.
    win::set_monitors({});
    olvane_page_test::TearDown();
  }

  // The items every load pushes first, with the computer name the page is told.
  std::vector<std::string> local_items(const std::string& computer_name, const std::string& channel) const {
    // Order matters: tests read computer_name at index 4, and in a full push with café items it is
    // at 4 and 18.
    return {"mac=" + sys_util::get_mac_number(),
            "ip=" + zorvik::get_active_ethernet_ipv4(),
            "http_port=" + app->m_pAppCore->local_port(),
            "gm_http_port=" + app->m_pAppCore->gm_port(),
            "computer_name=" + computer_name,
            "channel=" + channel,
            "version=" + app->m_pAppCore->app_version(),
            "resolution=1920_1040"};
  }

  // The local-storage pushes of a run of push_web_init_info, once they come.
  std::vector<std::string> pushes_once_they_come() {
    std::vector<std::string> scripts;
    // Scripts are gathered across pumps and returned once at least one has run, so all pushes of a
    // run are expected in the first batch that arrives.
    EXPECT_TRUE(pump_until([&] {
      for (auto& script : scripts_run()) scripts.push_back(std::move(script));
      return !scripts.empty();
    }));
    return local_storage_pushes(scripts);
  }
  std::vector<std::string> push_and_wait() {
    app->push_web_init_info();
    return pushes_once_they_come();
  }

  // A fixture member, so the server is listening before SetUp starts the tasks, and it stops only
  // after TearDown.
  fake_cafe_server cafe;
};

// 8 local items plus 6 café items makes 14. Channel is "0". bar_ip and bar_port come from
// config.toml and api_port is the fake's port. bar_id and bar_name are empty because the answer
// has neither. Adapter type 5 keeps the PC's own name.
TEST_F(app_pushes_test, a_loaded_index_page_gets_eight_local_then_six_cafe_items) {
  ASSERT_TRUE(cafe.bound());
  cafe.answer(R"({"data":{"chadapter_type":5,"host":"H1"}})");
  app->m_pAppCore->page_host().main_url = olvane_testing::page_origin + "/html/index.html";
  app->load_complete_handler(olvane_testing::page_origin + "/html/index.html?t=1");
  ASSERT_TRUE(pump_until([&] { return !program_messages.empty(); }));
  std::vector<std::string> expected = local_items(zorvik::get_computer_name(), "0");
  expected.insert(expected.end(), {"bar_ip=127.0.0.1", "bar_port=9000", "api_port=16520", "bar_id=", "bar_name=",
                                   "app_ver=" + app->m_pAppCore->app_version()});
  // Read only after WM_PAGE_LOADED is seen, so all pushes must already have run when the load is
  // reported.
  EXPECT_EQ(local_storage_pushes(scripts_run()), expected) << "pushed before the load is reported";
  EXPECT_EQ(cafe.requests(), 1);
  EXPECT_EQ(app->local_ip(), zorvik::get_active_ethernet_ipv4());
  EXPECT_EQ(program_messages, (std::vector<std::pair<UINT, WPARAM>>{{WM_PAGE_LOADED, 1}}));
}

// The café server is asked beside the GUI thread: load ends return while the server holds its
// answer. The first load's pushes, with the name answered, and its page-loaded message follow
// the answer; the loads that ended meanwhile are asked for once more and pushed once.
TEST_F(app_pushes_test, the_gui_thread_does_not_wait_for_the_cafe_server) {
  ASSERT_TRUE(cafe.bound());
  cafe.answer(R"({"data":{"chadapter_type":6,"host":"H1"}})");
  cafe.hold();
  app->m_pAppCore->page_host().main_url = olvane_testing::page_origin + "/html/index.html";
  for (const char* load : {"1", "2", "3"}) {
    app->load_complete_handler(olvane_testing::page_origin + "/html/index.html?t=" + load);
  }
  // Three loads but one request: the later loads do not query while the first is held.
  EXPECT_TRUE(pump_until([&] { return cafe.requests() == 1; }));
  EXPECT_TRUE(scripts_run().empty());
  EXPECT_TRUE(program_messages.empty());
  cafe.release();
  ASSERT_TRUE(pump_until([&] { return program_messages.size() == 3; }));
  const auto pushes = local_storage_pushes(scripts_run());
  // 28 is two runs of 14: one for the first load and one shared by loads 2 and 3, with
  // computer_name at 4 and 18. All three loads are still reported.
  ASSERT_EQ(pushes.size(), 28u);
  EXPECT_EQ(pushes.at(4), "computer_name=H1");
  EXPECT_EQ(pushes.at(14 + 4), "computer_name=H1");
  // The second request comes from the follow-up run for the loads that ended while the first was
  // held.
  EXPECT_EQ(cafe.requests(), 2);
}

// The quit's stop ends the query at once; the pushes follow with the PC's own name.
TEST_F(app_pushes_test, the_quit_stops_the_query_and_the_pushes_go_ahead) {
  ASSERT_TRUE(cafe.bound());
  cafe.answer(R"({"data":{"chadapter_type":6,"host":"H1"}})");
  cafe.hold();
  app->push_web_init_info();
  ASSERT_TRUE(pump_until([&] { return cafe.requests() == 1; }));
  // Quitting while the request is held must end it: the log records the POST as stopped, and the
  // pushes fall back to the PC's own name.
  app->quit_calls().request();
  EXPECT_EQ(pushes_once_they_come().at(4), "computer_name=" + zorvik::get_computer_name());
  const auto lines = new_app_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[error] POST http://127.0.0.1:16520/get_chadapter_info: stopped."),
            lines.end());
}

// Only an integer 6 with a string host names the PC. A string "6", a non-string host, or a body
// that is not JSON falls back to the PC's own name. app->computer_name() follows the push each
// time.
TEST_F(app_pushes_test, the_cafe_server_names_the_pc_only_for_adapter_type_6) {
  ASSERT_TRUE(cafe.bound());
  const struct {
    std::string answer;
    std::string name;
  } cases[] = {
      {R"({"data":{"chadapter_type":6,"host":"H1"}})", "H1"},
      {R"({"data":{"chadapter_type":5,"host":"H1"}})", zorvik::get_computer_name()},
      {R"({"data":{"chadapter_type":"6","host":"H1"}})", zorvik::get_computer_name()},
      {R"({"data":{"chadapter_type":6,"host":1}})", zorvik::get_computer_name()},
      {"not json", zorvik::get_computer_name()},
  };
  for (const auto& c : cases) {
    cafe.answer(c.answer);
    EXPECT_EQ(push_and_wait().at(4), "computer_name=" + c.name) << c.answer;
    EXPECT_EQ(app->computer_name(), c.name) << c.answer;
  }
}

class configured_name_test : public app_pushes_test {
 protected:
  // Adds a [charge] name that stands as the computer name until the café server names the PC.
  std::string extra_config_ini() override { return "[charge]\nname=PC-07\n"; }
};

// Type 5 leaves the configured PC-07 in place. A later type 6 answer replaces it, both in the push
// and in app->computer_name().
TEST_F(configured_name_test, the_configured_name_stands_unless_the_cafe_server_names_the_pc) {
  ASSERT_TRUE(cafe.bound());
  cafe.answer(R"({"data":{"chadapter_type":5,"host":"H1"}})");
  push_and_wait();
  EXPECT_EQ(app->computer_name(), "PC-07");
  cafe.answer(R"({"data":{"chadapter_type":6,"host":"H1"}})");
  EXPECT_EQ(push_and_wait().at(4), "computer_name=H1");
  EXPECT_EQ(app->computer_name(), "H1");
}

class partner_channel_test : public app_pushes_test {
 protected:
  // Channel 1 appears as "channel=1" among the local items, and no café items follow.
  std::string extra_config_ini() override { return "[config]\nchannel=1\n"; }
};

TEST_F(partner_channel_test, only_the_eight_local_items_are_pushed) {
  EXPECT_EQ(push_and_wait(), local_items(zorvik::get_computer_name(), "1"));
}

class refused_task_worker_test : public app_pushes_test {
 protected:
  // While refused_threads is in scope the task worker cannot start, so start() returns false and
  // the fixture runs without a worker.
  void start_tasks() override {
    const test_support::refused_threads none;
    EXPECT_FALSE(app->m_pAppCore->tasks().start());
  }
};

// Without the task worker a load is pushed with the PC's own name and reported at once; the next
// load starts the worker again and asks the café server.
TEST_F(refused_task_worker_test, loads_are_pushed_without_the_cafe_server_until_the_worker_starts) {
  ASSERT_TRUE(cafe.bound());
  cafe.answer(R"({"data":{"chadapter_type":6,"host":"H1"}})");
  app->m_pAppCore->page_host().main_url = olvane_testing::page_origin + "/html/index.html";
  {
    // Threads are refused again for the first load, so it cannot start the worker. It is pushed
    // with the PC's own name and reported without any request.
    const test_support::refused_threads none;
    app->load_complete_handler(olvane_testing::page_origin + "/html/index.html?t=1");
  }
  ASSERT_TRUE(pump_until([&] { return program_messages.size() == 1; }));
  EXPECT_EQ(local_storage_pushes(scripts_run()).at(4), "computer_name=" + zorvik::get_computer_name());
  EXPECT_EQ(cafe.requests(), 0);
  // With threads allowed, this load starts the worker, which queries the server, gets H1 and sends
  // the first request.
  app->load_complete_handler(olvane_testing::page_origin + "/html/index.html?t=2");
  ASSERT_TRUE(pump_until([&] { return program_messages.size() == 2; }));
  EXPECT_EQ(local_storage_pushes(scripts_run()).at(4), "computer_name=H1");
  EXPECT_EQ(cafe.requests(), 1);
}

TEST_F(app_pushes_test, pushed_text_reaches_the_page_unchanged) {
  // Quotes, backslashes, a newline, a three-byte sequence and a CJK character must all survive
  // escaping into the script, js_argument and JSON parsing.
  const std::string value = "say \"hi\", it's C:\\dir\\\nnext line \xE2\x80\xA8 网";
  EXPECT_TRUE(app->push_data_to_web("main", "AppCallback", {{"type", "note"}, {"value", value}}));
  const auto scripts = scripts_run();
  ASSERT_EQ(scripts.size(), 1u);
  const auto message = zorvik::parse_json_object(js_argument(scripts[0], "AppCallback"));
  ASSERT_TRUE(message) << scripts[0];
  EXPECT_EQ((*message)["value"].asString(), value);
  // An unknown target page makes both push_data_to_web and run_js_function return false.
  EXPECT_FALSE(app->push_data_to_web("nobody", "AppCallback", {{"type", "note"}}));
  EXPECT_FALSE(app->run_js_function("nobody", "AppCallback", "{}"));
}

}  // namespace
