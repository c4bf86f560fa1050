// The console's page windows opened and closed many times, as a busy café PC does. Each round
// opens a pop_wnd dialog and closes it with close_pop_wnd 450 ms later, loaded or not, then opens
// an off-screen page with UIInt browser_create that closes itself with browser_close 50 ms after
// its script starts, and waits 450 ms; every page polls a server every 300 ms. Every 100 rounds
// it prints the console process's resident and anonymous memory, threads (and how many are IPC
// receive queues, one per connection to an engine process), descriptors, the live engine web
// processes, the X windows of the display, and the PSS and process count of the console with all
// its processes; what the closed pages leave behind shows as growth between the lines. First, a
// bare WebKitGTK program does the same rounds with a view in a window and one in an off-screen
// window that closes itself, so that the engine's own figures are seen next to the console's.
// With "busy", one busy loop per core at nice 5 runs through both (each ends by itself after
// two hours at the latest, and the soak stops them); with "pressure", I/O and memory pressure
// as well. Each program's figures are printed again 40 s after its last round, the load still on.
// Run as root for a network of its own (fixed ports): build/bench/page_close_soak [rounds] [busy|pressure]
// (1,000 rounds when not given; it starts its own X display).
#include <signal.h>
#include <sys/prctl.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_cashier/tests/e2e/cashier_run.h"
#include "app_cashier/tests/e2e/probe_console.h"
#include "platform/cef/webkit/cef_webkit.h"
#include "tests/support/e2e/page_driver.h"
#include "tests/support/e2e/x_desktop.h"
#include "tests/support/isolation.h"
#include "tests/support/local_http_server.h"
#include "tests/support/process_tree.h"

namespace {

using namespace std::chrono_literals;

constexpr int default_rounds = 1000;
constexpr int rounds_between_lines = 100;
constexpr auto settle = 3s;
constexpr int most_failures = 20;
constexpr auto page_time = 450ms;
constexpr auto close_limit = 10000ms;
constexpr unsigned load_limit_seconds = 2 * 60 * 60;
constexpr auto after_last_round = 40s;

// A page that polls `@SERVER@` every 300 ms. The self-closing one also closes itself 50 ms after
// its script starts: through the console's UIInt, or as a script closes its window where the page
// has no native functions (the bare program).
const char polling_page[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>polling page</title></head><body><p>polling</p>
<script>
setInterval(() => fetch('@SERVER@/poll').catch(() => {}), 300);
</script></body></html>
)";
const char self_closing_page[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>self-closing page</title></head><body><p>closing</p>
<script>
setInterval(() => fetch('@SERVER@/poll').catch(() => {}), 300);
setTimeout(() => {
  if (window.UIInt) window.UIInt(JSON.stringify({op: 'browser_close', param: {}}));
  else window.close();
}, 50);
</script></body></html>
)";

// The server the pages poll; it serves the pages too.
class poll_server {
 public:
  poll_server() {
    http_.server().Get("/poll", [](const httplib::Request&, httplib::Response& response) {
      response.set_header("Access-Control-Allow-Origin", "*");
      response.status = 204;
    });
    http_.server().Get("/polling.html", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(page(polling_page), "text/html; charset=utf-8");
    });
    http_.server().Get("/self_closing.html", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(page(self_closing_page), "text/html; charset=utf-8");
    });
  }
  std::string origin() const { return http_.origin(); }
  std::string page(const std::string& html) const {
    std::string text = html;
    const std::string mark = "@SERVER@";
    return text.replace(text.find(mark), mark.size(), origin());
  }

 private:
  test_support::local_http_server http_;
};

// MemAvailable of /proc/meminfo in KiB; 0 when it cannot be read.
std::size_t available_memory_kib() {
  std::ifstream meminfo("/proc/meminfo");
  for (std::string name; meminfo >> name;) {
    std::size_t kib = 0;
    if (name == "MemAvailable:" && meminfo >> kib) return kib;
    meminfo.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

// Load beside the soak while it lives, each part a process of its own at nice 5 that ends by
// itself after `load_limit_seconds`, and when the soak dies: one busy loop per core; with
// "pressure" also two writers that write and sync 64 MiB files over and over in `folder` (I/O
// pressure) and one process that keeps rewriting a block of a quarter of the available memory, at
// most 4 GiB (memory pressure). The children make system calls only (the soak has threads).
class background_load {
 public:
  background_load(bool pressure, const std::filesystem::path& folder) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned core = 0; core < cores; ++core) start([] {
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      });
    description_ = std::to_string(cores) + " busy loops";
    if (!pressure) return;
    for (int writer = 0; writer < 2; ++writer) {
      const std::string file = (folder / ("pressure-" + std::to_string(writer))).string();
      start([file] {
        static char block[1 << 20];
        for (;;) {
          const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
          for (int written = 0; out >= 0 && written < 64; ++written)
            if (::write(out, block, sizeof block) < 0) break;
          if (out >= 0) {
            fsync(out);
            ::close(out);
          }
        }
      });
    }
    const std::size_t bytes = std::min<std::size_t>(available_memory_kib() * 1024 / 4, 4ull << 30);
    start([bytes] {
      auto* block = static_cast<volatile char*>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
      if (block == MAP_FAILED) _exit(1);
      for (char round = 0;; ++round)
        for (std::size_t at = 0; at < bytes; at += 4096) block[at] = round;
    });
    description_ += ", 2 writers syncing 64 MiB files, " + std::to_string(bytes >> 20) + " MiB rewritten";
  }
  ~background_load() {
    for (pid_t pid : processes_) kill(pid, SIGKILL);
    for (pid_t pid : processes_) waitpid(pid, nullptr, 0);
  }
  background_load(const background_load&) = delete;
  background_load& operator=(const background_load&) = delete;
  const std::string& description() const { return description_; }

 private:
  template <class Work>
  void start(const Work& work) {
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      setpriority(PRIO_PROCESS, 0, 5);
      alarm(load_limit_seconds);
      work();
      _exit(0);
    }
    if (pid > 0) processes_.push_back(pid);
  }

  std::vector<pid_t> processes_;
  std::string description_;
};

// Every window of the display (below the root), as xwininfo lists them; -1 when it cannot.
int x_windows() {
  const auto listed = e2e_support::run_tool({"xwininfo", "-root", "-tree"});
  if (listed.output.empty()) return -1;
  int count = 0;
  std::istringstream lines(listed.output);
  for (std::string line; std::getline(lines, line);) {
    const auto start = line.find_first_not_of(' ');
    if (start != std::string::npos && line.compare(start, 2, "0x") == 0) ++count;
  }
  return count;
}

double load_average() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

void print_figures(int round, pid_t program) {
  std::this_thread::sleep_for(settle);
  long tree_pss = 0;
  const auto tree = test_support::process_tree(program);
  for (pid_t pid : tree) tree_pss += test_support::pss_kib(pid);
  std::printf(
      "round %5d: RSS %6.1f MiB (anonymous %5.1f), %3ld threads (%2d receive queues), %3ld descriptors (%3zu "
      "sockets), %3zu web processes, %5d X windows; with its processes PSS %6.1f MiB in %zu; load %.1f\n",
      round, test_support::status_number(program, "VmRSS") / 1024.0,
      test_support::status_number(program, "RssAnon") / 1024.0, test_support::status_number(program, "Threads"),
      test_support::receive_queue_threads(program), test_support::open_descriptors(program),
      test_support::open_sockets(program).size(), test_support::live_web_processes(program).size(), x_windows(),
      tree_pss / 1024.0, tree.size(), load_average());
  std::fflush(stdout);
}

// Runs the main loop for `time`, or less once `done` holds after `least`.
template <class Done>
void run_main_loop_for(std::chrono::milliseconds time, std::chrono::milliseconds least, const Done& done) {
  const auto start = std::chrono::steady_clock::now();
  for (auto now = start; now < start + time && !(now >= start + least && done()); now = std::chrono::steady_clock::now()) {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(5ms);
  }
}

void run_main_loop_for(std::chrono::milliseconds time) {
  run_main_loop_for(time, time, [] { return true; });
}

// The bare program: a view in `window` loading `url`, destroyed when its page closes it. A
// dialog is also destroyed after `page_time`; a self-closing page only once its script has closed
// it (`close_limit` at most), as the console's off-screen page is, so its web process has connected.
void show_and_destroy(GtkWidget* window, const std::string& url, bool until_closed) {
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 400);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  bool closed = false;
  g_signal_connect_swapped(view, "close", G_CALLBACK(+[](bool* closed) { *closed = true; }), &closed);
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  g_object_ref(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  if (until_closed) {
    run_main_loop_for(close_limit, page_time, [&closed] { return closed; });
    if (!closed) std::printf("a self-closing page did not close within %lld s\n", static_cast<long long>(close_limit.count()));
  } else {
    run_main_loop_for(page_time);
  }
  gtk_widget_destroy(window);
  g_object_unref(window);
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

int run_bare_rounds(const std::string& origin, int rounds) {
  gtk_init(nullptr, nullptr);
  for (int round = 0; round < rounds; ++round) {
    if (round % rounds_between_lines == 0) print_figures(round, ::getpid());
    show_and_destroy(gtk_window_new(GTK_WINDOW_TOPLEVEL), origin + "/polling.html", false);
    show_and_destroy(gtk_offscreen_window_new(), origin + "/self_closing.html", true);
  }
  print_figures(rounds, ::getpid());
  run_main_loop_for(after_last_round);
  std::printf("%lld s after the last round:\n", static_cast<long long>(after_last_round.count()));
  print_figures(rounds, ::getpid());
  return 0;
}

// One round's pages; each step returns what did not happen, empty when all did.
class page_cycle {
 public:
  explicit page_cycle(cashier_e2e::page_driver& driver) : driver_(driver) {}

  std::string dialog(const std::string& name) {
    const std::string description = R"({"wnd_id":")" + name + R"(","title":")" + name + R"(","url":")" +
                                    cashier_e2e::html_page_url("polling.html") +
                                    R"(","location":"center","width":600,"height":400})";
    if (!driver_.call("main", "pop_wnd", description)) return "pop_wnd of " + name + " had no reply";
    std::this_thread::sleep_for(page_time);
    if (!driver_.call("main", "close_pop_wnd", R"({"wnd_id":")" + name + R"("})")) {
      return "close_pop_wnd of " + name + " had no reply";
    }
    return "";
  }
  std::string self_closing_page(const std::string& name) {
    const std::string create = R"({"op":"browser_create","param":{"x":0,"y":0,"w":400,"h":300,"url":")" +
                               cashier_e2e::html_page_url("self_closing.html") + R"(","name":")" + name + R"("}})";
    if (!driver_.ui_int("main", create)) return "browser_create of " + name + " was not run";
    std::this_thread::sleep_for(page_time);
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
  const std::string load_kind = argc > 2 ? argv[2] : "";
  const bool loaded = load_kind == "busy" || load_kind == "pressure";
  {
    using namespace test_support::isolate;
    test_support::isolate_test_process(network | network_link | shared_memory | processes);
  }
  cashier_e2e::page_driver driver;
  poll_server pages;
  cashier_e2e::run_folder folder;
  folder.write_app_file("html/index.html", driver.probe_page_html());
  folder.write_app_file("html/probe.html", driver.probe_page_html());
  folder.write_app_file("html/polling.html", pages.page(polling_page));
  folder.write_app_file("html/self_closing.html", pages.page(self_closing_page));
  folder.write_config_toml("[config]\nserverip = \"127.0.0.1\"\n");
  cashier_e2e::desktop_user_environment environment(folder.root());
  cashier_e2e::private_desktop desktop(folder.root() / "desktop", {});
  if (!desktop.ready()) return fail(desktop.problem());
  std::printf("page windows opened and closed %s\n",
              test_support::isolated() ? "(own network namespace)" : "(not isolated: run as root)");
  std::optional<background_load> load;
  if (loaded) load.emplace(load_kind == "pressure", folder.root());
  std::printf("%s\n", load ? ("load at nice 5: " + load->description()).c_str() : "no load of its own");

  std::printf("bare WebKitGTK program:\n");
  std::fflush(stdout);
  const std::string bare = std::filesystem::read_symlink("/proc/self/exe").string() + " --bare '" + pages.origin() +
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
    for (const std::string& failure : {cycle.dialog("d" + number), cycle.self_closing_page("o" + number)}) {
      if (failure.empty()) continue;
      std::printf("round %5d: %s\n", round, failure.c_str());
      ++failures;
    }
  }
  print_figures(round, console.pid());
  std::this_thread::sleep_for(after_last_round);
  std::printf("%lld s after the last round:\n", static_cast<long long>(after_last_round.count()));
  print_figures(round, console.pid());
  load.reset();
  std::printf("rounds with a page that did not open or close: %d\n", failures);
  console.signal(SIGTERM);
  const auto status = console.wait_exit(60s);
  std::printf("exit after SIGTERM: %s\n", status ? std::to_string(*status).c_str() : "none within 60 s");
  return failures == 0 && status == 0 ? 0 : 1;
}
