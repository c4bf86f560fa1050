#include "platform/win/gui_thread.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/win/detail/clipboard_backend.h"
#include "platform/win/detail/display_lost.h"
#include "platform/win/detail/gui_backend_set.h"
#include "platform/win/detail/gui_driver.h"
#include "platform/win/detail/gui_queue.h"
#include "platform/win/detail/hotkey_grabber.h"
#include "platform/win/detail/input_source.h"
#include "platform/win/detail/key_event_source.h"
#include "platform/win/detail/menu_runner.h"
#include "platform/win/detail/message_box_presenter.h"
#include "platform/win/detail/message_socket.h"
#include "platform/win/detail/monitor_source.h"
#include "platform/win/detail/tray_host.h"
#include "platform/win/detail/window_presenter.h"
#include "platform/win/detail/window_registry.h"
#include "platform/win/quit_bound.h"
#include "platform/win/session_end.h"

namespace win {
namespace {

std::atomic<gui_backend> backend_in_use{gui_backend::headless};

detail::gui_queue& queue() { return detail::gui_queue::instance(); }

// The test thread or run_message_loop pumps the queue itself.
class headless_driver final : public detail::gui_driver {
 public:
  void run_once() override {
    if (queue().dispatch_ready() == 0 && !queue().has_ready_work()) queue().wait_for_work();
  }
  void poll() override {}
  void stop() override {}
};

headless_driver headless;
detail::gui_driver* driver = &headless;  // GUI thread only

// Every family back on its headless backend (which starts empty where it holds data).
void install_headless_backends() {
  detail::set_window_presenter(nullptr);
  detail::set_clipboard_backend(nullptr);
  detail::set_hotkey_grabber(nullptr);
  detail::set_input_source(nullptr);
  detail::set_key_event_source(nullptr);
  detail::set_monitor_source(nullptr);
  detail::set_tray_host(nullptr);
  detail::set_menu_runner(nullptr);
}

// Opens the GUI queue on the calling thread with the display backends of `display` (headless
// without one).
bool start_gui_thread(const detail::gui_backend_set* display) {
  if (queue().is_open()) return false;
  if (display) {
    detail::gui_driver* started = display->start_driver();
    if (!started) return false;
    if (!queue().open(display->wake_driver)) {
      started->stop();
      return false;
    }
    driver = started;
    display->install_backends();
    return true;
  }
  if (!queue().open(nullptr)) return false;
  detail::set_message_box_presenter(&detail::headless_message_box_presenter());
  return true;
}

}  // namespace

bool init_gui_thread(gui_backend backend) {
  const bool display = backend == gui_backend::gtk;
  if (!start_gui_thread(display ? &detail::display_backend_set() : nullptr)) return false;
  backend_in_use = backend;
  // Without a session folder the process still works, unreachable from other processes.
  detail::open_message_socket();
  return true;
}

void shutdown_gui_thread() {
  if (!on_gui_thread()) return;
  detail::close_message_socket();
  detail::destroy_all_windows();
  queue().close();
  install_headless_backends();
  detail::set_message_box_presenter(nullptr);
  driver->stop();
  driver = &headless;
}

void close_own_message_socket() { detail::close_message_socket(); }

namespace {
// Set and cleared by the main thread, called from the GUI thread's X error handler.
std::mutex display_lost_mutex;
std::function<void()> display_lost_handler;

std::function<void()> current_display_lost_handler() {
  std::lock_guard lock(display_lost_mutex);
  return display_lost_handler;
}
}  // namespace

void set_display_lost_handler(std::function<void()> handler) {
  std::lock_guard lock(display_lost_mutex);
  display_lost_handler = std::move(handler);
}

void detail::end_on_lost_display() {
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    // Another thread noticed it first and ends the process, within the bound set below.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  // The handler may wait on a lock a thread stuck on the lost display holds: the process ends
  // with status 1 after a few seconds whatever the handler does.
  end_process_after(current_display_lost_handler(), std::chrono::seconds(5), 1);
}

bool gui_thread_initialised() { return queue().is_open(); }

gui_backend current_gui_backend() { return backend_in_use; }

bool on_gui_thread() { return queue().on_owner_thread(); }

bool post_to_gui_thread(std::function<void()> task) { return queue().post(std::move(task)); }

bool post_to_gui_thread_after(std::chrono::milliseconds delay, std::function<void()> task) {
  // One-shot timers have an owner no window has, so their ids never meet SetTimer's.
  constexpr std::uintptr_t one_shot_owner = UINTPTR_MAX;
  static std::atomic<std::uintptr_t> next_id{1};
  if (!queue().is_open()) return false;
  const detail::timer_key key{one_shot_owner, next_id++};
  queue().set_timer(key, delay, [key, task = std::move(task)] {
    if (queue().kill_timer(key)) task();
  });
  return true;
}

bool run_on_gui_thread(const std::function<void()>& task) {
  if (on_gui_thread()) {
    task();
    return true;
  }
  auto call = std::make_shared<detail::pending_send>([&task] {
    task();
    return LRESULT{0};
  });
  if (!queue().send(call)) return false;
  return call->wait(std::nullopt).has_value();
}

int run_message_loop() {
  if (!on_gui_thread()) return -1;
  int exit_code = 0;
  while (!queue().take_quit(exit_code)) {
    driver->run_once();
    if (!queue().is_open()) break;
  }
  return exit_code;
}

bool quit_under_way() { return session_end_requested() || queue().quit_requested(); }

int pump_messages() {
  if (!on_gui_thread()) return 0;
  const int ran = queue().dispatch_ready();
  driver->poll();
  return ran;
}

void set_gui_clock(gui_clock clock) { queue().set_clock(std::move(clock)); }

}  // namespace win

void PostQuitMessage(int exit_code) { win::detail::gui_queue::instance().request_quit(exit_code); }

DWORD GetTickCount() {
  const auto since_epoch = win::detail::gui_queue::instance().now().time_since_epoch();
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}
