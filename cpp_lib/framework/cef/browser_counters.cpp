#include "cpp_lib/framework/cef/browser_counters.h"

#include <future>
#include <memory>
#include <mutex>

#include "cpp_lib/framework/cef/app.h"

namespace zorvik::cef {

namespace {

bool run_locked(const std::function<bool()>& step) {
  static std::mutex creation;
  std::lock_guard lock(creation);
  return step();
}

}  // namespace

bool run_browser_creation(const std::function<bool()>& step) {
  if (CefCurrentlyOn(TID_UI)) return run_locked(step);
  // A task the UI thread drops unrun destroys the promise: the wait ends as a refusal.
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> result = done->get_future();
  if (!CefPostTask(TID_UI, new post_task_t([done, &step] { done->set_value(run_locked(step)); }))) return false;
  done.reset();
  try {
    return result.get();
  } catch (const std::future_error&) {
    return false;
  }
}

}  // namespace zorvik::cef
