#pragma once
// The work a GUI thread goes on running while a nested loop started from its queue's own work (a
// pop-up menu, a message box) is up, as a modal loop on Windows dispatches the thread's messages
// and timers.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/gui_thread.h"
#include "tests/support/wait_until.h"

namespace shell_test {

// Starts each kind of work from the calling thread (not the GUI thread) and waits for it to run;
// returns the kinds that did not run within `limit`.
inline std::vector<std::string> queue_work_left_undone(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  using start_t = std::function<bool(std::function<void()>)>;
  struct kind {
    const char* name;
    start_t start;
  };
  const std::vector<kind> kinds = {
      {"a call sent from another thread",
       [](std::function<void()> done) {
         std::thread([done] { win::run_on_gui_thread(done); }).detach();
         return true;
       }},
      {"a posted closure", [](std::function<void()> done) { return win::post_to_gui_thread(std::move(done)); }},
      {"a one-shot timer",
       [](std::function<void()> done) {
         return win::post_to_gui_thread_after(std::chrono::milliseconds(50), std::move(done));
       }},
  };
  std::vector<std::string> undone;
  for (const auto& [name, start] : kinds) {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    if (!start([ran] { *ran = true; }) || !test_support::wait_until([&] { return ran->load(); }, limit))
      undone.push_back(name);
  }
  return undone;
}

}  // namespace shell_test
