#include "plugins/trellin/plugin.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <type_traits>

#include "plugins/trellin/contained.h"
#include "plugins/trellin/core_entry.h"
#include "plugins/trellin/game_poll.h"
#include "plugins/trellin/test_seam.h"
#include "plugins/trellin/worker_thread.h"

namespace {

std::atomic<CPlugin_NZM*> g_plugin{nullptr};
std::atomic<bool> g_serving{false};  // a loader holds this core

// The host's Starts and Stops in progress, and the unloading bit. A call is admitted and counted
// in one step, only while no unload has begun; a refused call is never counted, so the unload
// waits for the calls admitted before it only, however many arrive meanwhile. A call that entered
// the core's code but was admitted only after the unload finished is refused: the code it runs
// stays mapped (the loader loads the core so).
constexpr unsigned unloading = 1u << 31;
std::atomic<unsigned> g_admission{0};
std::mutex g_calls_mutex;
std::condition_variable g_calls_left;  // the last admitted call left an unload

class admitted_call {
 public:
  admitted_call() {
    unsigned state = g_admission.load();
    while (!(state & unloading) && !g_admission.compare_exchange_weak(state, state + 1)) {
    }
    m_admitted = !(state & unloading);
  }
  ~admitted_call() {
    if (!m_admitted || g_admission.fetch_sub(1) != (unloading | 1)) return;
    std::lock_guard lock(g_calls_mutex);
    g_calls_left.notify_all();
  }
  admitted_call(const admitted_call&) = delete;
  admitted_call& operator=(const admitted_call&) = delete;

  // False once the plug-in is being unloaded: the call does nothing.
  explicit operator bool() const { return m_admitted; }

 private:
  bool m_admitted = false;
};

// False when calls admitted before the unload are still in progress at `until` (the plug-in's
// objects then stay for them). Admitted calls take no longer than the stop time-out once the
// worker is stopped, and none runs on the unloading thread: the host's callbacks come from the
// worker only, never from inside a call.
bool wait_for_admitted_calls(COneThread::deadline until) {
  std::unique_lock lock(g_calls_mutex);
  return g_calls_left.wait_until(lock, until, [] { return g_admission.load() == unloading; });
}

// A child forked during a call has none of its calls in progress.
[[maybe_unused]] const int g_fork_handlers = pthread_atfork(
    [] { g_calls_mutex.lock(); }, [] { g_calls_mutex.unlock(); },
    [] {
      g_admission.store(g_admission.load() & unloading);
      g_calls_mutex.unlock();
    });

// A host thread cancelled inside a call would leave the calls that wait for its decision
// waiting for good: the call completes, and a cancellation takes effect after it.
class no_cancellation {
 public:
  no_cancellation() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &m_before); }
  ~no_cancellation() { pthread_setcancelstate(m_before, nullptr); }
  no_cancellation(const no_cancellation&) = delete;
  no_cancellation& operator=(const no_cancellation&) = delete;

 private:
  int m_before = PTHREAD_CANCEL_ENABLE;
};

}  // namespace

static_assert(std::is_trivially_destructible_v<CPlugin_NZM>);

CPlugin_NZM& CPlugin_NZM::Instance() {
  static CPlugin_NZM instance;  // trivially destructible: nothing to free at unload
  g_plugin.store(&instance);
  return instance;
}

IPluginHost* CurrentHost() {
  CPlugin_NZM* plugin = g_plugin.load();
  return plugin ? plugin->Host() : nullptr;
}

bool CPlugin_NZM::SetHost(IPluginHost* host) {
  m_host.store(host);
  return true;
}

// From a host callback on the running worker, Start and Stop only tell it to go on or to leave:
// it cannot wait for itself. A call that cannot get the memory it needs answers false.
bool CPlugin_NZM::Start() {
  const no_cancellation uncancelled;
  const admitted_call call;
  if (!call) return false;
  bool running = false;
  run_contained([&] {
    CThread_Task& task = CThread_Task::Instance();
    // No worker starts once the unload began: this call may have made the worker object after
    // the unload stopped looking for one.
    if (g_admission.load() & unloading) return;
    running = task.RequestRun(true) || task.Start();
  });
  return running;
}

bool CPlugin_NZM::Stop() {
  const no_cancellation uncancelled;
  const admitted_call call;
  if (!call) return true;
  return run_contained([] {
    CThread_Task& task = CThread_Task::Instance();
    if (!task.RequestRun(false)) task.Stop();
  });
}

extern "C" IPlugin* TrellinCoreInterface() { return &CPlugin_NZM::Instance(); }

extern "C" bool TrellinCoreLoad() {
  if (g_serving.exchange(true)) return false;
  // Each load starts as a library loaded afresh: steady clock, listing resolved now, no poll seen.
  SetWaitClock(nullptr);
  SetProcessListingAvailable(true);
  ResetPollState();
  if (CThread_Task* task = CThread_Task::Existing()) task->ReloadAfterUnload();
  g_admission.fetch_and(~unloading);
  return true;
}

// All the unload waits for (the worker it stops, the calls admitted before it) shares one
// deadline: the unload holds the system loader's lock no longer than the stop time-out.
extern "C" void TrellinCoreUnload() {
  const no_cancellation uncancelled;
  const COneThread::deadline until = COneThread::StopDeadline();
  g_admission.fetch_or(unloading);
  CThread_Task* task = CThread_Task::Existing();
  if (task) task->BeginUnload(until);
  const bool calls_left = !wait_for_admitted_calls(until);
  // A call admitted before the unload may have made the worker object meanwhile.
  if (CThread_Task* made = CThread_Task::Existing(); made && made != task) (task = made)->BeginUnload(until);
  if (!calls_left && (!task || task->FinishUnload())) CThread_Task::Destroy();  // else they stay for them and later loads
  g_serving.store(false);
}
