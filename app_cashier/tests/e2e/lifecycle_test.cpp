// The real console started, stopped, started twice, refused at start-up and faced with pages
// that fail to load, as its user meets it on a desktop with a tray.
#include <json/json.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include "app_cashier/tests/e2e/cashier_run.h"
#include "cpp_lib/framework/sys_util_system.h"
#include "tests/support/e2e/program_copies.h"
#include "tests/support/held_port.h"
#include "tests/support/held_engine_process.h"
#include "tests/support/local_http_server.h"
#include "tests/support/process_tree.h"
#include "tests/support/quit_signals.h"
#include "tests/support/wait_until.h"

namespace cashier_e2e {
namespace {

namespace fs = std::filesystem;

constexpr int file_server_port = 9980;  // the first free one from 9980 up, in a network of its own
constexpr int charge_linkage_port = 16505;
const std::string main_page_url = "http://127.0.0.1:9980/html/index.html";
const std::string main_page_colour = "#22AA66";  // pages/index.html: background #2a6

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The messages of `lines` that contain `part`, in order.
std::vector<log_line> lines_containing(const std::vector<log_line>& lines, const std::string& part) {
  std::vector<log_line> found;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
               [&](const log_line& line) { return contains(line.message, part); });
  return found;
}

// The parts of `expected` that do not appear in `lines` in this order (each after the one before).
std::vector<std::string> missing_in_order(const std::vector<log_line>& lines, const std::vector<std::string>& expected) {
  std::vector<std::string> missing;
  auto next = lines.begin();
  for (const auto& part : expected) {
    auto found = std::find_if(next, lines.end(), [&](const log_line& line) { return contains(line.message, part); });
    if (found == lines.end()) {
      missing.push_back(part);
    } else {
      next = found + 1;
    }
  }
  return missing;
}

std::string user_name() {
  const passwd* user = getpwuid(geteuid());
  return user ? user->pw_name : "";
}

bool nothing_of_the_console_left(const private_desktop& desktop) {
  return test_support::wait_until([&] { return other_processes(desktop).empty() && named_objects().empty(); }, 20s);
}

std::string describe_leftovers(const private_desktop& desktop) {
  std::string text = "processes:";
  for (const auto& [pid, name] : other_processes(desktop)) text.append(" ").append(std::to_string(pid)).append(" ").append(name);
  text += "; objects:";
  for (const auto& name : named_objects()) text += " " + name;
  return text;
}

// The windows of a process that show on the screen, leaving out its icon in the tray.
std::vector<unsigned long> shown_windows(const private_desktop& desktop, int pid) {
  const auto in_tray = desktop.tray_icons();
  std::vector<unsigned long> shown;
  for (const auto& id : xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)})) {
    const unsigned long window = std::stoul(id);
    if (std::find(in_tray.begin(), in_tray.end(), window) == in_tray.end()) shown.push_back(window);
  }
  return shown;
}

class lifecycle_test : public cashier_test {
 protected:
  // Replaces the main page with `script` run in the suite's page frame (e2e.js loaded).
  void main_page_runs(const std::string& script) const {
    folder->write_app_file("html/index.html", "<!doctype html><html><head><meta charset=\"utf-8\">"
                                              "<script src=\"e2e.js\"></script></head><body><script>" +
                                                  script + "</script></body></html>");
  }

  // The first two lines of failed loads in the console's log, once both are there (a failed page
  // is loaded again 5 s later); fewer when that did not happen within a minute.
  std::vector<log_line> first_two_load_errors() const {
    std::vector<log_line> failures;
    test_support::wait_until([&] {
      failures = lines_containing(folder->log_lines("app_cashier"), "load_error_handler is called,");
      return failures.size() >= 2;
    }, 60s);
    if (failures.size() > 2) failures.resize(2);
    return failures;
  }

  static void stop(cashier_process& console) {
    console.signal(SIGTERM);
    EXPECT_EQ(console.wait_exit(), 0);
  }
};

TEST_F(lifecycle_test, StartDocksTheIconLoadsTheMainPageFromItsFileServerAndPushesTheStartValues) {
  write_text(folder->root() / "registry" / "HKEY_LOCAL_MACHINE.reg",
             "Windows Registry Editor Version 5.00\n\n"
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\{6C21D0A7-93F5-4e2a-A16D-2B9E7C40D318}]\n"
             "\"nid\"=\"1001\"\n\"nname\"=\"网吧\"\n");
  auto& console = start_until_loaded();
  EXPECT_TRUE(test_support::wait_until([&] { return !desktop->tray_icons().empty(); })) << "no icon in the tray";

  const std::string cafe_port = std::to_string(cafe->port());
  EXPECT_EQ(missing_in_order(folder->log_lines("app_cashier"),
                             {"now is running in zorvik channel", "read config.toml[127.0.0.1:" + cafe_port + "] okay",
                              "wait for netcard init [state=1]", "wait for administrator init [state=0]",
                              "process start with [user=" + user_name() + "]",
                              "load_complete_handler is called, url = " + main_page_url,
                              "load_complete_handler find index url.", "load url=" + main_page_url}),
            std::vector<std::string>{});

  ASSERT_TRUE(console.wait_for_log("web", "push {\"key\":\"bar_name\""));
  std::vector<std::string> keys;
  Json::Value values;
  for (const auto& line : lines_containing(folder->log_lines("web"), "push {")) {
    Json::Value push;
    std::istringstream(line.message.substr(5)) >> push;
    if (push["type"] != "localstorage") continue;
    keys.push_back(push["key"].asString());
    values[push["key"].asString()] = push["value"];
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"mac", "ip", "http_port", "channel", "version", "resolution", "view_mode",
                                            "bar_ip", "bar_port", "api_port", "bar_id", "bar_name"}));
  EXPECT_EQ(values["http_port"], std::to_string(file_server_port));
  EXPECT_EQ(values["channel"], "0");
  EXPECT_EQ(values["bar_ip"], "127.0.0.1");
  EXPECT_EQ(values["bar_port"], cafe_port);
  EXPECT_EQ(values["api_port"], cafe_port);
  EXPECT_EQ(values["view_mode"], "1") << "the screen is 1920 pixels wide";
  EXPECT_EQ(values["bar_id"], "1001");
  EXPECT_EQ(values["bar_name"], "网吧") << "the registry's code page 936 reaches the page as UTF-8";
  stop(console);
}

TEST_F(lifecycle_test, SigtermEndsWithStatus0AndLeavesNoPortObjectOrProcess) {
  auto& console = start_until_loaded();
  ASSERT_TRUE(sys_util::is_port_listening(file_server_port));
  ASSERT_TRUE(sys_util::is_port_listening(charge_linkage_port));
  ASSERT_FALSE(named_objects().empty());

  stop(console);
  EXPECT_TRUE(contains(folder->log("charge_linkage"), "charge linkage server stop."));
  EXPECT_FALSE(sys_util::is_port_listening(file_server_port));
  EXPECT_FALSE(sys_util::is_port_listening(charge_linkage_port));
  EXPECT_TRUE(nothing_of_the_console_left(*desktop)) << describe_leftovers(*desktop);
  // The window manager offered the focus to no window the console had hidden already.
  EXPECT_EQ(read_text(folder->console_output()).find("X11 error"), std::string::npos)
      << read_text(folder->console_output());
}

// WebKit stops the console when a web process ends before it sent WebKit its id: a quit while
// one is held there ends in order all the same, without a dump.
TEST_F(lifecycle_test, SigtermWhileAWebProcessIsHeldBeforeItSentItsIdEndsWithStatus0) {
  std::optional<std::reference_wrapper<cashier_process>> console;
  std::optional<pid_t> held;
  {
    test_support::held_engine_process holding(test_support::held_engine_process::moment::start);
    console = start();
    held = holding.wait();
  }
  ASSERT_TRUE(held) << "no web process was held";
  stop(*console);
  EXPECT_TRUE(test_support::stat_fields(*held).empty()) << "the held process is left";
  const fs::path dumps = folder->exe_dir() / "Dump";
  EXPECT_TRUE(!fs::exists(dumps) || fs::is_empty(dumps)) << "a dump was written";
  EXPECT_FALSE(contains(read_text(folder->console_output()), "readPIDFromPeer"));
  EXPECT_TRUE(nothing_of_the_console_left(*desktop)) << describe_leftovers(*desktop);
}

// Every further quit signal while the console quits is the same quit: before, the quit put the
// default actions back first, and a second signal ended it with status 143 before its services
// stopped and its last log lines were written.
TEST_F(lifecycle_test, quit_signals_repeated_during_the_quit_do_not_cut_it_short) {
  auto& console = start_until_loaded();
  EXPECT_EQ(test_support::end_with_repeated_quit_signals(console, 60s), 0);
  EXPECT_TRUE(contains(folder->log("charge_linkage"), "charge linkage server stop."));
  EXPECT_TRUE(nothing_of_the_console_left(*desktop)) << describe_leftovers(*desktop);
}

// A SIGTERM that comes before anything of the console has run (here: pending when it starts)
// ends start-up with status 0 and a log line, as one during its waits does.
TEST_F(lifecycle_test, a_sigterm_before_start_up_ends_start_up_with_status_0_and_a_log) {
  cashier_process* console = nullptr;
  {
    test_support::sigterm_blocked_here blocked;
    console = &start();
    console->signal(SIGTERM);
  }
  EXPECT_EQ(console->wait_exit(60s), 0);
  EXPECT_TRUE(contains(folder->log("app_cashier"), "quit requested during start-up: start-up ends."));
  EXPECT_TRUE(nothing_of_the_console_left(*desktop)) << describe_leftovers(*desktop);
}

// The X server ends under the console: it logs why, ends with status 1 and leaves no named
// object, process or message socket behind.
TEST_F(lifecycle_test, a_lost_display_is_logged_and_leaves_no_object_or_process) {
  auto& console = start_until_loaded();
  ASSERT_FALSE(named_objects().empty());
  desktop->end_display();
  EXPECT_EQ(console.wait_exit(), 1);
  const auto lost = lines_containing(folder->log_lines("app_cashier"), "display lost (the X server ended): quit");
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost.front().level, "error");
  EXPECT_TRUE(nothing_of_the_console_left(*desktop)) << describe_leftovers(*desktop);
  EXPECT_FALSE(std::filesystem::exists(folder->session_socket(console.pid()))) << "the message socket is left";
}

// The quit path, however it is reached, ends the other copies of the console's file (not the
// programs of its name that are other files, nor another account's), then itself.
struct quit_trigger {
  const char* name;
  const char* main_page_script;  // empty: the suite's main page
  bool from_helper_message;
  bool starts_svcset;
  const char* logged_before_quit;  // a line the page's calls write before the quit; empty: none
};

// The main page opens and closes a dialog page and an off-screen page every 60 ms, and goes on
// doing so after it asked for the quit by closing the page "main".
constexpr char main_page_closed_during_churn[] =
    "const steps = [\n"
    "  ['pop_wnd', {wnd_id: 'churn', title: 'churn', url: 'about:blank', location: 'center', width: 300, height: 200}],\n"
    "  ['pop_wnd', {wnd_id: 'churn_osr', osr: true, url: 'about:blank', location: 'right_bottom', width: 300, height: 200}],\n"
    "  ['close_pop_wnd', {wnd_id: 'churn'}],\n"
    "  ['close_pop_wnd', {wnd_id: 'churn_osr'}],\n"
    "];\n"
    "let tick = 0;\n"
    "window.addEventListener('load', function () {\n"
    "  setInterval(function () {\n"
    "    const [name, keys] = steps[tick % steps.length];\n"
    "    call(name, JSON.stringify(keys));\n"
    "    if (++tick === 40) call('close_pop_wnd', JSON.stringify({wnd_id: 'main'}));\n"
    "  }, 60);\n"
    "});";

class quit_path_test : public lifecycle_test, public ::testing::WithParamInterface<quit_trigger> {};

TEST_P(quit_path_test, EndsTheOtherCopiesWritesTheLastLineAndEndsWithStatus0) {
  std::optional<program_copies> others(std::in_place, folder->executable());
  ASSERT_EQ(others->problem(), "");
  if (*GetParam().main_page_script) main_page_runs(GetParam().main_page_script);

  auto& console = start_until_loaded();
  if (GetParam().from_helper_message) {
    ASSERT_EQ(post_from_helper("2024"), 0);
  }

  EXPECT_EQ(console.wait_exit(), 0);
  EXPECT_EQ(others->left_wrong_after_quit(), "");
  others.reset();
  const auto lines = folder->log_lines("app_cashier");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().message, "main process quit");
  if (*GetParam().logged_before_quit) {
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const log_line& line) {
      return line.message == GetParam().logged_before_quit;
    })) << "no line " << GetParam().logged_before_quit;
  }
  EXPECT_TRUE(nothing_of_the_console_left(*desktop)) << describe_leftovers(*desktop);
  EXPECT_FALSE(std::filesystem::exists(folder->session_socket(console.pid()))) << "the message socket is left";
  if (GetParam().starts_svcset) {
    // The console ends right after starting the program: its record may come later.
    EXPECT_TRUE(test_support::wait_until([&] { return !folder->svcset_calls().empty(); }));
    EXPECT_EQ(folder->svcset_calls(), std::vector<std::string>{"-autorun"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Triggers, quit_path_test,
    ::testing::Values(quit_trigger{"message_2024_from_another_process", "", true, false, ""},
                      quit_trigger{"launch_svcset",
                                   "window.addEventListener('load', function () {\n"
                                   "  setTimeout(function () { call('launch_svcset', ''); }, 1000);\n"
                                   "});",
                                   false, true, ""},
                      quit_trigger{"main_page_closed_during_churn", main_page_closed_during_churn, false, false,
                                   R"(close_pop_wnd({"wnd_id":"churn_osr"}))"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(lifecycle_test, SecondStartEndsWithStatus1AndTheFirstShowsItsMainPage) {
  auto& first = start_until_loaded();
  ASSERT_TRUE(first.wait_for_log("web", "answer bind_main_web")) << "the main page did not bind itself";
  EXPECT_TRUE(shown_windows(*desktop, first.pid()).empty()) << "the main page is shown before the second start";

  auto& second = start();
  EXPECT_EQ(second.wait_exit(20s), 1);
  EXPECT_TRUE(second.wait_for_log("app_cashier", "main process already exist"));
  EXPECT_TRUE(test_support::wait_until([&] { return !shown_windows(*desktop, first.pid()).empty(); }))
      << "the first console did not show its main page";
  // The full-screen page covers the whole 1920x1080 screen in its background colour.
  std::vector<std::string> corners;
  EXPECT_TRUE(test_support::wait_until([&] {
    corners = {desktop->colour_at(0, 0), desktop->colour_at(1919, 0), desktop->colour_at(0, 1079),
               desktop->colour_at(1919, 1079)};
    return std::all_of(corners.begin(), corners.end(), [](const auto& colour) { return colour == main_page_colour; });
  })) << "corners " << corners[0] << " " << corners[1] << " " << corners[2] << " " << corners[3];
  stop(first);
}

TEST_F(lifecycle_test, UnreadableConfigurationShowsTheMessageAndOkEndsWithStatus1) {
  struct broken_config {
    const char* what;
    const char* toml;  // nullptr: no file
  };
  const broken_config cases[] = {
      {"not TOML", "[config\nserverip = \"127.0.0.1\"\n"},
      {"a port beyond 32 bits", "[config]\nserverip = \"127.0.0.1\"\nhttpport = 3000000000\n"},
      {"no file", nullptr},
  };
  for (const auto& broken : cases) {
    SCOPED_TRACE(broken.what);
    if (broken.toml) {
      folder->write_config_toml(broken.toml);
    } else {
      folder->remove_config_toml();
    }
    auto& console = start();
    std::vector<std::string> boxes;
    ASSERT_TRUE(test_support::wait_until([&] {
      boxes = xdotool({"search", "--onlyvisible", "--name", "^收银台$"});
      return !boxes.empty();
    })) << "no message box captioned 收银台";
    xdotool({"windowactivate", "--sync", boxes.front(), "key", "--clearmodifiers", "Return"});
    EXPECT_EQ(console.wait_exit(20s), 1);
  }
}

// A quit signal while the box is up answers it: start-up ends as it does on OK, with the status
// of a failed start-up.
TEST_F(lifecycle_test, a_quit_signal_while_the_configuration_message_is_up_ends_start_up_with_status_1) {
  folder->remove_config_toml();
  auto& console = start();
  ASSERT_TRUE(test_support::wait_until([&] {
    return !xdotool({"search", "--onlyvisible", "--name", "^收银台$"}).empty();
  })) << "no message box captioned 收银台";
  console.signal(SIGTERM);
  EXPECT_EQ(console.wait_exit(30s), 1);
}

TEST_F(lifecycle_test, PartnerChannelStartsWithoutConfigToml) {
  folder->remove_config_toml();
  folder->write_config_ini("[config]\nchannel = 1\n");
  auto& console = start_until_loaded();
  const std::string log = folder->log("app_cashier");
  EXPECT_TRUE(contains(log, "now is running in wsk channel"));
  EXPECT_FALSE(contains(log, "read config.toml"));
  stop(console);
}

// A server that is down now and can be brought up later on the same port.
class page_server_later {
 public:
  page_server_later() {
    const test_support::held_port free_now(AF_INET, 0);  // closed again at once
    port_ = free_now.port();
  }
  ~page_server_later() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  bool serve(const fs::path& folder) {
    server_.set_mount_point("/html", folder.string());
    if (!server_.bind_to_port("127.0.0.1", port_)) return false;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    return test_support::wait_until([this] { return server_.is_running(); });
  }

 private:
  int port_ = 0;
  httplib::Server server_;
  std::thread thread_;
};

TEST_F(lifecycle_test, MainPageWhoseServerIsDownIsLoadedAgainAbout5sLaterUntilItLoads) {
  page_server_later pages;
  const std::string url = pages.url("/html/index.html");
  folder->write_config_ini("[config]\nurl = " + url + "\n");
  auto& console = start();

  const auto failures = first_two_load_errors();
  ASSERT_EQ(failures.size(), 2u) << "the failed main page was not loaded again";
  EXPECT_TRUE(contains(failures[0].message, url)) << failures[0].message;
  const auto apart = std::chrono::duration_cast<std::chrono::seconds>(failures[1].time - failures[0].time);
  EXPECT_GE(apart.count(), 4);
  EXPECT_LE(apart.count(), 8);

  ASSERT_TRUE(pages.serve(folder->exe_dir() / "html"));
  EXPECT_TRUE(console.wait_for_log("app_cashier", "load_complete_handler find index url."));
  EXPECT_TRUE(console.wait_for_log("web", "answer bind_main_web"));
  stop(console);
}

// Answers the page `path` 503 (a busy server) `busy_answers` times, then serves it from `folder`
// like the other files of "/html".
class busy_page_server {
 public:
  busy_page_server(const fs::path& folder, int busy_answers, const std::string& path = "/html/index.html") : path_(path) {
    http_.server().set_pre_routing_handler([this, busy_answers](const httplib::Request& req, httplib::Response& res) {
      if (req.path != path_ || requests_.fetch_add(1) >= busy_answers) {
        return httplib::Server::HandlerResponse::Unhandled;
      }
      res.status = 503;
      res.set_content("busy", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    });
    http_.server().set_mount_point("/html", folder.string());
  }
  std::string url() const { return http_.origin() + path_; }
  int requests() const { return requests_; }

 private:
  const std::string path_;
  std::atomic<int> requests_{0};
  test_support::local_http_server http_;
};

TEST_F(lifecycle_test, MainPageAnsweredWithAnErrorStatusIsLoadedAgainAbout5sLaterUntilItLoads) {
  busy_page_server pages(folder->exe_dir() / "html", 2);
  folder->write_config_ini("[config]\nurl = " + pages.url() + "\n");
  auto& console = start();

  const auto failures = first_two_load_errors();
  ASSERT_EQ(failures.size(), 2u) << "the page answered 503 was not loaded again";
  EXPECT_TRUE(contains(failures[0].message, pages.url())) << failures[0].message;
  const auto apart = std::chrono::duration_cast<std::chrono::seconds>(failures[1].time - failures[0].time);
  EXPECT_GE(apart.count(), 4);
  EXPECT_LE(apart.count(), 8);
  EXPECT_TRUE(console.wait_for_log("app_cashier", "load_complete_handler find index url."));
  EXPECT_TRUE(console.wait_for_log("web", "answer bind_main_web"));
  EXPECT_GE(pages.requests(), 3);
  stop(console);
}

TEST_F(lifecycle_test, PageWindowAnsweredWithAnErrorStatusIsLoadedAgainUntilItLoads) {
  folder->write_app_file("html/busy.html", "<!doctype html><html><body>busy page</body></html>");
  busy_page_server pages(folder->exe_dir() / "html", 1, "/html/busy.html");
  main_page_runs("UIInt(JSON.stringify({op: 'browser_create', param: {x: 0, y: 0, w: 400, h: 300, url: '" + pages.url() +
                 "', name: 'busy'}}));");
  auto& console = start_until_loaded();

  ASSERT_TRUE(console.wait_for_log("app_cashier", "load_error_handler is called,")) << "the 503 was no failed load";
  const auto failures = lines_containing(folder->log_lines("app_cashier"), "load_error_handler is called,");
  ASSERT_FALSE(failures.empty());
  EXPECT_TRUE(contains(failures[0].message, pages.url())) << failures[0].message;
  EXPECT_TRUE(console.wait_for_log("app_cashier", "load url=" + pages.url())) << "the page window was not loaded again";
  EXPECT_GE(pages.requests(), 2);
  stop(console);
}

TEST_F(lifecycle_test, PageCallsAnswerWhileAFailedPageWaitsForItsReload) {
  page_server_later down;
  // The main page opens a page on a server that is down, then makes a page call every 250 ms.
  main_page_runs("UIInt(JSON.stringify({op: 'browser_create', param: {x: 0, y: 0, w: 400, h: 300, url: '" +
                 down.url("/html/down.html") +
                 "', name: 'down'}}));\n"
                 "let ticks = 0;\n"
                 "setInterval(function () { call('take_msg_ring', String(++ticks)); }, 250);");
  auto& console = start_until_loaded();

  const auto failures = first_two_load_errors();
  ASSERT_EQ(failures.size(), 2u) << "the failed page was not loaded again";
  EXPECT_TRUE(contains(failures[0].message, down.url("/html/down.html"))) << failures[0].message;
  ASSERT_TRUE(console.wait_for_log("web", "answer take_msg_ring"));
  int answered_meanwhile = 0;
  for (const auto& answer : lines_containing(folder->log_lines("web"), "answer take_msg_ring")) {
    if (answer.time > failures[0].time && answer.time < failures[1].time) ++answered_meanwhile;
  }
  EXPECT_GE(answered_meanwhile, 4) << "page calls did not answer while the reload waited";
  stop(console);
}

TEST_F(lifecycle_test, GameLinkReachesTheOpenerAndThePageThatFollowedItLoadsAgain) {
  main_page_runs(
      "const loads = Number(sessionStorage.getItem('loads') || 0) + 1;\n"
      "sessionStorage.setItem('loads', loads);\n"
      "window.addEventListener('load', function () {\n"
      "  report('game page load ' + loads);\n"
      "  if (loads === 1) location.href = 'h5game://gid=42';\n"
      "});");
  auto& console = start_until_loaded();
  EXPECT_TRUE(test_support::wait_until([&] { return !folder->opener_calls().empty(); }))
      << "the game link did not reach the opener";
  EXPECT_TRUE(console.wait_for_log("web", "game page load 2")) << "the page did not load again";
  EXPECT_EQ(folder->opener_calls(), std::vector<std::string>{"h5game://gid=42"});
  stop(console);
}

}  // namespace
}  // namespace cashier_e2e
