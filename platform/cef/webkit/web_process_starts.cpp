#include "platform/cef/webkit/web_process_starts.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <memory>
#include <vector>

#include "platform/cef/webkit/engine.h"
#include "platform/cef/webkit/launch_socket.h"
#include "platform/win/core/process.h"

namespace cef_webkit {
namespace {

// How often the watched processes are looked at while there are any.
constexpr guint watch_interval_ms = 100;

// A process told from any that takes its id later.
struct process_start {
  std::uint32_t id = 0;
  std::uint64_t ticks = 0;  // its start, in clock ticks after boot
  bool operator==(const process_start&) const = default;
};

// The start of a running process; nullopt when it cannot be read.
std::optional<process_start> start_of(const win::process& process) {
  std::ifstream stat("/proc/" + std::to_string(process.id()) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto name_end = line.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(name_end + 1));
  std::string field;
  for (int number = 3; number < 22 && fields >> field;) ++number;  // fields 3 to 21 after the name
  std::uint64_t ticks = 0;
  if (!(fields >> ticks)) return std::nullopt;
  return process_start{process.id(), ticks};
}

// A web process from its start until WebKit has its id and it is either reported by a page or
// no page waits for it any more.
struct watched_process {
  std::shared_ptr<win::process> process;
  std::uint64_t start = 0;  // the number of the start among the starts watched
  int launch_socket = -1;  // the copy held while WebKit waits for the id; -1 once it has it
  // The browsers that waited for a process at its start and had none starting; none: WebKit's own.
  std::vector<int> waiting_pages;
};

struct watch_state {
  std::vector<watched_process> watched;
  // Web processes seen at a start that were not starting, or no more watched, by id and start
  // time (a handle each would hold a descriptor each).
  std::vector<process_start> seen;
  std::uint64_t starts = 0;
  // Pages told their process ended, with the number of starts watched by then: the pages load
  // again, so that a process started before the telling is no more theirs to wait for.
  std::map<int, std::uint64_t> told_at;
  guint timer = 0;
};

watch_state& state() {
  static watch_state* watch = new watch_state();  // held until exit: never destroyed under WebKit
  return *watch;
}

// The open browser of that number; null once it closed.
ui_browser* open_browser(int id) {
  for (const auto& browser : engine().browsers)
    if (browser->GetIdentifier() == id && browser->view()) return browser.get();
  return nullptr;
}

bool runs_a_reported_process(const ui_browser& browser) {
  const auto& reported = browser.web_processes();
  return std::any_of(reported.begin(), reported.end(), [](const auto& process) { return process->is_active(); });
}

// Whether the page may be waiting for a process WebKit starts: it has none running yet, or it is
// loading (a navigation to another site moves the page to a new process).
bool waits_for_a_process(ui_browser& browser) {
  return browser.view() && (!runs_a_reported_process(browser) || webkit_web_view_is_loading(browser.view()));
}

// Whether WebKit has read the id: it closes its end of the socket once it has.
bool id_read(int launch_socket) {
  pollfd socket{launch_socket, POLLRDHUP, 0};
  return poll(&socket, 1, 0) == 1 && (socket.revents & (POLLHUP | POLLRDHUP));
}

// Whether the id was sent and waits for WebKit to read it: what a local socket sent stays counted
// as its own until the other end took it.
bool id_queued(int launch_socket) {
  int queued = 0;
  return ioctl(launch_socket, SIOCOUTQ, &queued) == 0 && queued > 0;
}

// Looks at one watched process; false once it needs no more watching. The pages that waited for
// a process that ended before it sent its id, and have not been told of an end since it started,
// are added to `pages_left_waiting`.
bool still_watched(watched_process& watched, std::vector<int>& pages_left_waiting) {
  if (watched.launch_socket >= 0) {
    // Whether it ended is read first: what the socket shows after that is final.
    const bool ended = !watched.process->is_active();
    if (id_read(watched.launch_socket)) {
      close(std::exchange(watched.launch_socket, -1));
    } else if (ended && !id_queued(watched.launch_socket)) {
      g_log(log_domain, G_LOG_LEVEL_WARNING, "web process %u ended while it started", watched.process->id());
      hold_until_exit(std::exchange(watched.launch_socket, -1));
      for (const int id : watched.waiting_pages)
        if (const auto told = state().told_at.find(id); told == state().told_at.end() || told->second < watched.start)
          pages_left_waiting.push_back(id);
      return false;
    } else {
      return true;
    }
  }
  if (watched.waiting_pages.empty() || !watched.process->is_active() || reported_by_open_page(*watched.process))
    return false;
  const bool waited_for = std::any_of(watched.waiting_pages.begin(), watched.waiting_pages.end(), [](int id) {
    ui_browser* browser = open_browser(id);
    return browser && waits_for_a_process(*browser);
  });
  if (waited_for) return true;
  g_log(log_domain, G_LOG_LEVEL_DEBUG, "web process %u that no page runs in ended", watched.process->id());
  watched.process->terminate();
  return false;
}

gboolean look_at_watched(gpointer) {
  auto& watch = state();
  std::vector<int> pages_left_waiting;
  std::erase_if(watch.watched, [&](watched_process& watched) {
    if (still_watched(watched, pages_left_waiting)) return false;
    if (const auto start = start_of(*watched.process); start && watched.process->is_active()) watch.seen.push_back(*start);
    return true;
  });
  // A page with no process running would wait for good: it is told its process ended (it loads
  // again, which may start a process and so add to the list), once.
  std::ranges::sort(pages_left_waiting);
  pages_left_waiting.erase(std::unique(pages_left_waiting.begin(), pages_left_waiting.end()), pages_left_waiting.end());
  for (const int id : pages_left_waiting) {
    ui_browser* browser = open_browser(id);
    if (!browser || runs_a_reported_process(*browser)) continue;
    watch.told_at[id] = watch.starts;
    webkit_web_view_terminate_web_process(browser->view());
  }
  if (!watch.watched.empty()) return G_SOURCE_CONTINUE;
  watch.told_at.clear();
  watch.timer = 0;
  return G_SOURCE_REMOVE;
}

// Whether a process watched, still running, started while the page waited.
bool has_a_process_starting(int page) {
  const auto& watched = state().watched;
  return std::any_of(watched.begin(), watched.end(), [&](const watched_process& process) {
    return std::ranges::find(process.waiting_pages, page) != process.waiting_pages.end() && process.process->is_active();
  });
}

bool is_watched(const win::process& process) {
  const auto& watched = state().watched;
  return std::any_of(watched.begin(), watched.end(), [&](const watched_process& other) {
    return other.process->id() == process.id() && other.process->is_active();
  });
}

}  // namespace

void watch_new_web_processes() {
  auto& watch = state();
  // The pages that wait for a process and have none starting for them yet.
  std::vector<int> waiting_pages;
  for (const auto& browser : engine().browsers)
    if (waits_for_a_process(*browser) && !has_a_process_starting(browser->GetIdentifier()))
      waiting_pages.push_back(browser->GetIdentifier());
  std::vector<process_start> still_seen;
  for (const auto& process : running_web_processes()) {
    const auto start = start_of(*process);
    if (!start || is_watched(*process)) continue;
    if (std::ranges::find(watch.seen, *start) == watch.seen.end()) {
      const launch_check launch = check_launch(*process);
      if (launch.state == launch_state::id_unsent) {
        watch.watched.push_back({process, ++watch.starts, launch.socket, waiting_pages});
        continue;
      }
    }
    still_seen.push_back(*start);
  }
  watch.seen = std::move(still_seen);
  if (!watch.watched.empty() && !watch.timer) watch.timer = g_timeout_add(watch_interval_ms, look_at_watched, nullptr);
}

}  // namespace cef_webkit
