#include "platform/cef/webkit/web_process_starts.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <dlfcn.h>
#include <gio/gio.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/cef/webkit/engine.h"
#include "platform/cef/webkit/launch_socket.h"
#include "platform/win/core/process.h"

namespace cef_webkit {
namespace {

// How often the watched processes are looked at while there are any.
constexpr guint watch_interval_ms = 100;

// A web process WebKit started, with a copy of its launch socket taken before it ran.
struct started_web_process {
  std::uint32_t id = 0;  // 0 when it ended before its id could be told
  std::shared_ptr<win::process> process;  // null when it ended before it could be opened
  int launch_socket = -1;
};

// The web processes started and not yet watched. WebKit starts them on the GUI thread; the lock is
// for any other caller of the start call.
struct started_list {
  std::mutex lock;
  std::vector<started_web_process> started;
};

started_list& started_web_processes() {
  static started_list* list = new started_list();  // held until exit: WebKit may start a process as it ends
  return *list;
}

std::vector<started_web_process> take_started_web_processes() {
  auto& list = started_web_processes();
  const std::lock_guard hold(list.lock);
  return std::exchange(list.started, {});
}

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

// Watches the started processes not yet watched: the last one (when `pages_wait`) with the pages
// waiting for a process now.
void watch_started(bool pages_wait) {
  auto& watch = state();
  // The pages that wait for a process and have none starting for them yet.
  std::vector<int> waiting_pages;
  if (pages_wait)
    for (const auto& browser : engine().browsers)
      if (waits_for_a_process(*browser) && !has_a_process_starting(browser->GetIdentifier()))
        waiting_pages.push_back(browser->GetIdentifier());
  auto started = take_started_web_processes();
  for (auto& process : started)
    watch.watched.push_back({process.id, std::move(process.process), ++watch.starts, process.launch_socket,
                             &process == &started.back() ? waiting_pages : std::vector<int>()});
  if (!watch.watched.empty() && !watch.timer) watch.timer = g_timeout_add(watch_interval_ms, look_at_watched, nullptr);
}

// Started processes the context's signal did not take in right after their start are another
// context's (the inspector's): watched with no pages.
gboolean watch_started_by_others(gpointer) {
  watch_started(false);
  return G_SOURCE_REMOVE;
}

}  // namespace

void watch_new_web_processes() { watch_started(true); }

}  // namespace cef_webkit

// WebKit starts its processes through this call. The launch socket of a web process is copied here,
// before the process runs: one that ends at once, before the program looks at it, still leaves
// WebKit a socket that does not close unread.
extern "C" GSubprocess* g_subprocess_launcher_spawnv(GSubprocessLauncher* launcher, const gchar* const* arguments,
                                                     GError** error) {
  using namespace cef_webkit;
  using spawn_t = GSubprocess* (*)(GSubprocessLauncher*, const gchar* const*, GError**);
  static const auto spawn = reinterpret_cast<spawn_t>(dlsym(RTLD_NEXT, "g_subprocess_launcher_spawnv"));
  const int launch_socket = copy_of_web_process_launch_socket(arguments);
  GSubprocess* subprocess = spawn(launcher, arguments, error);
  if (launch_socket < 0) return subprocess;
  if (!subprocess) {
    close(launch_socket);
    return subprocess;
  }
  started_web_process started{0, nullptr, launch_socket};
  if (const gchar* id = g_subprocess_get_identifier(subprocess)) {
    started.id = static_cast<std::uint32_t>(g_ascii_strtoull(id, nullptr, 10));
    started.process = win::process::open(started.id);
    // Not reaped after the opening: the handle is of this process, not of one that took its id.
    if (!g_subprocess_get_identifier(subprocess)) started.process = nullptr;
  }
  {
    auto& list = started_web_processes();
    const std::lock_guard hold(list.lock);
    list.started.push_back(std::move(started));
  }
  g_idle_add(watch_started_by_others, nullptr);
  return subprocess;
}
