#include "platform/cef/webkit/web_process_starts.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/cef/webkit/engine.h"
#include "platform/cef/webkit/launch_socket.h"
#include "platform/win/core/process.h"

namespace cef_webkit {
namespace {

// How often the watched processes are looked at while there are any.
constexpr guint watch_interval_ms = 100;

// A web process from its start until WebKit has its id and it is either reported by a page or
// no page waits for it any more.
struct watched_process {
  std::uint32_t id = 0;
  std::shared_ptr<win::process> process;  // null when it ended before it could be opened
  std::uint64_t start = 0;  // the number of the start among the starts watched
  int launch_socket = -1;  // the copy held while WebKit waits for the id; -1 once it has it
  // The browsers that waited for a process at its start and had none starting; none: WebKit's own.
  std::vector<int> waiting_pages;
};

struct watch_state {
  std::vector<watched_process> watched;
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

bool has_ended(const watched_process& watched) { return !watched.process || !watched.process->is_active(); }

// Looks at one watched process; false once it needs no more watching. The pages that waited for
// a process that ended before it sent its id, and have not been told of an end since it started,
// are added to `pages_left_waiting`.
bool still_watched(watched_process& watched, std::vector<int>& pages_left_waiting) {
  if (watched.launch_socket >= 0) {
    // Whether it ended is read first: what the socket shows after that is final.
    const bool ended = has_ended(watched);
    if (id_read(watched.launch_socket)) {
      close(std::exchange(watched.launch_socket, -1));
    } else if (ended && !id_queued(watched.launch_socket)) {
      g_log(log_domain, G_LOG_LEVEL_WARNING, "web process %u ended while it started", watched.id);
      hold_until_exit(std::exchange(watched.launch_socket, -1));
      for (const int id : watched.waiting_pages)
        if (const auto told = state().told_at.find(id); told == state().told_at.end() || told->second < watched.start)
          pages_left_waiting.push_back(id);
      return false;
    } else {
      return true;
    }
  }
  if (watched.waiting_pages.empty() || has_ended(watched) || reported_by_open_page(*watched.process))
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
  std::erase_if(watch.watched, [&](watched_process& watched) { return !still_watched(watched, pages_left_waiting); });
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
    return std::ranges::find(process.waiting_pages, page) != process.waiting_pages.end() && !has_ended(process);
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
  for (auto& started : take_started_web_processes())
    watch.watched.push_back({started.id, std::move(started.process), ++watch.starts, started.launch_socket, waiting_pages});
  if (!watch.watched.empty() && !watch.timer) watch.timer = g_timeout_add(watch_interval_ms, look_at_watched, nullptr);
}

}  // namespace cef_webkit
