// Page calls through the real bridge of the running olvane: answers, text that needs escaping,
// pages of other origins, and the user block that `trellin`, loaded as its host loads it, reads.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_olvane/tests/e2e/olvane_run.h"
#include "plugins/trellin/plugin_interface.h"
#include "tests/support/local_http_server.h"
#include "tests/support/wait_until.h"

namespace olvane_e2e {
namespace {

namespace fs = std::filesystem;

// The parse result is not checked, so a reply that is not JSON shows up as failed field checks in
// the test rather than as an error here.
Json::Value parsed(const std::string& text) {
  Json::Value value;
  Json::Reader().parse(text, value);
  return value;
}

class bridge_e2e_test : public olvane_test {};

TEST_F(bridge_e2e_test, page_calls_answer_and_text_with_quotes_backslashes_and_line_breaks_arrives_unchanged) {
  start_until_loaded();
  EXPECT_EQ(call("write_cache_data", R"({"type":"t","value":"plain"})"), "");
  // Holds every character the bridge has to escape: an apostrophe, a backslash, a double quote and
  // a line break.
  const std::string awkward = "it's a \\ back\"slash\nand a line";
  Json::Value request;
  request["type"] = "awkward";
  request["value"] = awkward;
  // Building the request through JsonCpp escapes the value correctly in the request itself;
  // FastWriter also ends its text with a newline, which the call receives after the object.
  EXPECT_EQ(call("write_cache_data", Json::FastWriter().write(request)), "");
  // The value is read back by its type name, and the first element of the data array must equal
  // the original bytes exactly.
  const Json::Value reply = parsed(call("read_cache_data", "awkward"));
  EXPECT_EQ(reply["code"], 0);
  ASSERT_TRUE(reply["data"].isArray()) << reply;
  EXPECT_EQ(reply["data"][0].asString(), awkward);

  const Json::Value path = parsed(call("app_path", "{}"));
  EXPECT_EQ(path["code"], 0) << path;
  // Searches the styled text of the whole reply, so the executable's folder may appear in any
  // field.
  EXPECT_NE(path.toStyledString().find(folder->exe_dir().string()), std::string::npos) << path;
  EXPECT_EQ(parsed(call("is_file_exist", R"({"file_path":")" + folder->executable().string() + R"("})"))["code"], 0);
  // Text that is not JSON is refused, with the call's name in msg.
  EXPECT_EQ(parsed(call("bind_zorvik_user", "not json"))["msg"], "bind_zorvik_user failed");
}

// A parent may leave SIGCHLD ignored, which has the system reap a child at once: olvane started
// so still reads the status of every program it starts. An opener that ended with success is a
// success, and a program that ends at once is never taken for one that did not start.
TEST_F(bridge_e2e_test, started_with_sigchld_ignored_it_still_reads_the_status_of_its_children) {
  // SIG_IGN is set only around start(): the child inherits the ignored disposition, which is kept
  // across exec, and this test process goes back to the default before it waits on its own
  // children.
  signal(SIGCHLD, SIG_IGN);
  start();
  signal(SIGCHLD, SIG_DFL);
  ASSERT_TRUE(driver->wait_for_page("main")) << "the main page did not load";
  const Json::Value opened = parsed(call("open_default_browser", R"({"url":"http://127.0.0.1:9/page"})"));
  EXPECT_EQ(opened["code"], 0) << opened;
  // Exactly one recorded run of xdg-open for the single open.
  EXPECT_EQ(folder->calls_of("xdg-open").size(), 1u);
  // Runs /bin/true, which exits at once with status 0, ten times. A child reaped before olvane
  // reads its status would show up as a nonzero code in at least one run.
  for (int n = 0; n < 10; ++n) {
    const Json::Value reply = parsed(call("run_process", R"({"path":"/bin/true","params":""})"));
    EXPECT_EQ(reply["code"], 0) << n << ": " << reply;
  }
}

TEST_F(bridge_e2e_test, a_page_of_another_origin_reaches_no_native_function) {
  start_until_loaded();
  test_support::local_http_server other;
  // A separate local server gives the probe page an origin different from the main page's.
  other.server().Get("/probe.html", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(driver->probe_page_html(), "text/html; charset=utf-8");
  });
  ASSERT_TRUE(driver->open_frame("main", other.origin() + "/probe.html?name=stranger"));
  ASSERT_TRUE(driver->wait_for_page("stranger")) << "the other origin's page did not load in its frame";
  // False means no answer came within 5 s.
  EXPECT_FALSE(driver->call("stranger", "app_path", "{}", 5s)) << "a page of an untrusted origin got an answer";
  // The main page still gets answers, so the refusal applies to the other origin and does not come
  // from a broken bridge.
  EXPECT_NE(call("app_path", "{}"), "<no reply>") << "the trusted page lost its answers";
}

// Stands in for the game-activity host program: loads trellin.so and records its reports.
class trellin_host : public IPluginHost {
 public:
  // Each failure (no library, no GetInterface, a null interface) leaves plugin_ null, which
  // loaded() then reports.
  trellin_host() : library_(dlopen(TRELLIN_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {
    if (!library_) return;
    const auto get_interface = reinterpret_cast<IPlugin* (*)()>(dlsym(library_, "GetInterface"));
    plugin_ = get_interface ? get_interface() : nullptr;
    // Registers this host as the receiver of the plugin's OnData and OnLog calls.
    if (plugin_) plugin_->SetHost(this);
  }
  ~trellin_host() {
    // Stop comes before the host is cleared, so the worker has stopped before its receiver is
    // withdrawn.
    if (plugin_) {
      plugin_->Stop();
      plugin_->SetHost(nullptr);
    }
  }
  bool loaded() const { return plugin_ != nullptr; }
  // Starts the worker, which polls at once; the reports of that poll, waiting up to `limit`.
  std::vector<std::string> poll(std::chrono::milliseconds limit) {
    // Only reports that arrive after this count are returned. For example, with 2 reports already
    // held and 3 afterwards, one report comes back.
    const std::size_t seen = reports().size();
    plugin_->Start();
    {
      std::unique_lock lock(mutex_);
      // The predicate guards against spurious wakeups; the wait ends at the first new report or at
      // `limit`, whichever comes first.
      changed_.wait_for(lock, limit, [&] { return reports_.size() > seen; });
    }
    plugin_->Stop();
    auto all = reports();
    // Reports that arrive between the wait and Stop are included too, so more than one can come
    // back.
    return std::vector<std::string>(all.begin() + static_cast<long>(seen), all.end());
  }

  bool OnData(const char* text, std::size_t length) override {
    std::lock_guard lock(mutex_);
    // Copies `length` bytes rather than stopping at a NUL, then wakes poll.
    reports_.emplace_back(text, length);
    changed_.notify_all();
    return true;
  }
  bool OnLog(const char*, std::size_t) override { return true; }

 private:
  // Returns a copy taken under the lock, so callers read it without holding mutex_.
  std::vector<std::string> reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  void* library_;
  IPlugin* plugin_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> reports_;
};

TEST_F(bridge_e2e_test, the_user_block_carries_the_bound_user_to_trellin_until_the_program_ends) {
  // The copy runs under this file name, and the report later has to carry this very process's pid.
  const fs::path game = folder->root() / "game" / "NZMClient.exe";
  fs::create_directories(game.parent_path());
  fs::copy_file(GAME_CLIENT_PROGRAM, game);
  test_support::child_process game_client({game.string()});
  ASSERT_TRUE(game_client.started());
  trellin_host host;
  ASSERT_TRUE(host.loaded()) << dlerror();

  olvane_process& program = start_until_loaded();
  // Before any bind, the block holds "0" followed by 31 NUL bytes, 32 bytes in all.
  EXPECT_EQ(user_block(), "0" + std::string(31, '\0'));
  EXPECT_TRUE(host.poll(3s).empty()) << "trellin reported while nobody is bound";

  EXPECT_EQ(call("bind_zorvik_user", R"({"user_id":"10086"})"), R"({"code":0,"data":"","msg":""})");
  // The id is padded with 27 NULs to the same 32 bytes.
  const std::string bound = "10086" + std::string(27, '\0');
  EXPECT_EQ(user_block(), bound);
  const auto reports = host.poll(20s);
  ASSERT_EQ(reports.size(), 1u) << "trellin did not report the bound user's game";
  const Json::Value report = parsed(reports.front());
  EXPECT_EQ(report["type"], "NZM");
  EXPECT_EQ(report["data"]["pid"].asInt(), game_client.pid());

  // A numeric id is refused, with JsonCpp's conversion message as the data.
  EXPECT_EQ(call("bind_zorvik_user", R"({"user_id":10086})"),
            R"({"code":-1,"data":"Type is not convertible to string","msg":"bind_zorvik_user failed"})");
  // A 32-character id, as long as the whole block, is also refused.
  EXPECT_EQ(call("bind_zorvik_user", R"({"user_id":")" + std::string(32, '7') + R"("})"),
            R"({"code":-1,"data":"","msg":"bind_zorvik_user failed"})");
  EXPECT_EQ(user_block(), bound) << "a refused id changed the block";

  program.signal(SIGTERM);
  EXPECT_TRUE(program.wait_exit(60s));
  // After the exit, user_block() gives nothing, and trellin's next poll reports no user.
  EXPECT_FALSE(user_block()) << "the block outlived the program";
  EXPECT_TRUE(host.poll(3s).empty()) << "trellin still reports a user";
}

}  // namespace
}  // namespace olvane_e2e
