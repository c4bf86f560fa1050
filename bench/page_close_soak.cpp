// The console's page windows opened and closed many times: each round opens a pop_wnd dialog and
// closes it with close_pop_wnd, then opens an off-screen page with UIInt browser_create and closes
// it with browser_close. Every 100 rounds it prints the console process's resident and anonymous
// memory, threads and descriptors, and the PSS and process count of the console with all its
// processes; what the closed pages leave behind shows as growth between the lines. First, a bare
// WebKitGTK program does the same rounds with a view in a window and one in an off-screen window,
// each loaded and destroyed, so that the engine's own growth is seen next to the console's.
// Run as root for a network of its own (fixed ports): build/bench/page_close_soak [rounds]
// (1,000 rounds when not given; it starts its own X display).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app_cashier/tests/e2e/cashier_run.h"
#include "app_cashier/tests/e2e/probe_console.h"
#include "bench/load_end_server.h"
#include "platform/cef/webkit/cef_webkit.h"
#include "tests/support/e2e/page_driver.h"
#include "tests/support/e2e/x_desktop.h"
#include "tests/support/isolation.h"
#include "tests/support/process_tree.h"

namespace {

using namespace std::chrono_literals;

constexpr int default_rounds = 1000;
constexpr int rounds_between_lines = 100;
constexpr auto settle = 3s;
constexpr int most_failures = 20;
constexpr auto close_report_wait = 5s;

void print_figures(int round, pid_t program) {
  std::this_thread::sleep_for(settle);
  long tree_pss = 0;
  const auto tree = test_support::process_tree(program);
  for (pid_t pid : tree) tree_pss += test_support::pss_kib(pid);
  std::printf(
      "round %5d: RSS %6.1f MiB (anonymous %5.1f), %3ld threads, %3ld descriptors; with its processes PSS %6.1f MiB "
      "in %zu\n",
      round, test_support::status_number(program, "VmRSS") / 1024.0,
      test_support::status_number(program, "RssAnon") / 1024.0, test_support::status_number(program, "Threads"),
      test_support::open_descriptors(program), tree_pss / 1024.0, tree.size());
  std::fflush(stdout);
}

// The bare program: views in a window and in an off-screen window, each loading `url` and
// destroyed at its load end.
void load_and_destroy(GtkWidget* window, const std::string& url) {
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 400);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                   }),
                   &loaded);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  while (!loaded) g_main_context_iteration(nullptr, TRUE);
  gtk_widget_destroy(window);
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

int run_bare_rounds(const std::string& url, int rounds) {
  gtk_init(nullptr, nullptr);
  for (int round = 0; round < rounds; ++round) {
    if (round % rounds_between_lines == 0) print_figures(round, ::getpid());
    load_and_destroy(gtk_window_new(GTK_WINDOW_TOPLEVEL), url);
    load_and_destroy(gtk_offscreen_window_new(), url);
  }
  print_figures(rounds, ::getpid());
  return 0;
}

// One round's pages; each step returns what did not happen, empty when all did.
class page_cycle {
 public:
  explicit page_cycle(cashier_e2e::page_driver& driver) : driver_(driver) {}

  std::string dialog(const std::string& name) {
    const std::string description = R"({"wnd_id":")" + name + R"(","title":")" + name + R"(","url":")" +
                                    cashier_e2e::probe_page_url(name) +
                                    R"(","location":"center","width":600,"height":400})";
    if (!driver_.call("main", "pop_wnd", description)) return "pop_wnd of " + name + " had no reply";
    if (!driver_.wait_for_page(name)) return "dialog " + name + " did not load";
    if (!driver_.call("main", "close_pop_wnd", R"({"wnd_id":")" + name + R"("})")) {
      return "close_pop_wnd of " + name + " had no reply";
    }
    return "";
  }
  std::string offscreen_page(const std::string& name) {
    const std::string create = R"({"op":"browser_create","param":{"x":0,"y":0,"w":400,"h":300,"url":")" +
                               cashier_e2e::probe_page_url(name) + R"(","name":")" + name + R"("}})";
    if (!driver_.ui_int("main", create)) return "browser_create of " + name + " was not run";
    if (!driver_.wait_for_page(name)) return "off-screen page " + name + " did not load";
    // The page closes itself: it may be gone before it tells that it ran the call.
    driver_.ui_int(name, R"({"op":"browser_close","param":{}})", close_report_wait);
    return "";
  }

 private:
  cashier_e2e::page_driver& driver_;
};

int fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--bare") return run_bare_rounds(argv[2], std::atoi(argv[3]));
  const int rounds = argc > 1 ? std::atoi(argv[1]) : default_rounds;
  {
    using namespace test_support::isolate;
    test_support::isolate_test_process(network | network_link | shared_memory | processes);
  }
  cashier_e2e::page_driver driver;
  cashier_e2e::run_folder folder;
  folder.write_app_file("html/index.html", driver.probe_page_html());
  folder.write_app_file("html/probe.html", driver.probe_page_html());
  folder.write_config_toml("[config]\nserverip = \"127.0.0.1\"\n");
  cashier_e2e::desktop_user_environment environment(folder.root());
  cashier_e2e::private_desktop desktop(folder.root() / "desktop", {});
  if (!desktop.ready()) return fail(desktop.problem());
  std::printf("page windows opened and closed %s\n",
              test_support::isolated() ? "(own network namespace)" : "(not isolated: run as root)");

  std::printf("bare WebKitGTK program:\n");
  std::fflush(stdout);
  bench::load_end_server bare_page("/soak.html");
  const std::string bare = std::filesystem::read_symlink("/proc/self/exe").string() + " --bare '" + bare_page.url() +
                           "' " + std::to_string(rounds);
  if (std::system(bare.c_str()) != 0) return fail("the bare program failed");

  std::printf("console:\n");
  cashier_e2e::cashier_process console(folder);
  if (!driver.wait_for_page("main")) return fail("the console's main page did not load");
  page_cycle cycle(driver);
  int failures = 0;
  int round = 0;
  for (; round < rounds && failures < most_failures; ++round) {
    if (round % rounds_between_lines == 0) print_figures(round, console.pid());
    const std::string number = std::to_string(round);
    for (const std::string& failure : {cycle.dialog("d" + number), cycle.offscreen_page("o" + number)}) {
      if (failure.empty()) continue;
      std::printf("round %5d: %s\n", round, failure.c_str());
      ++failures;
    }
  }
  print_figures(round, console.pid());
  std::printf("rounds with a page that did not open or close: %d\n", failures);
  console.signal(SIGTERM);
  const auto status = console.wait_exit(60s);
  std::printf("exit after SIGTERM: %s\n", status ? std::to_string(*status).c_str() : "none within 60 s");
  return failures == 0 && status == 0 ? 0 : 1;
}
