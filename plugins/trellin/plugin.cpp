#include "plugins/trellin/plugin.h"

#include <dlfcn.h>

#include <type_traits>

#include "plugins/trellin/core_entry.h"
#include "plugins/trellin/worker_thread.h"

namespace {

std::atomic<CPlugin_NZM*> g_plugin{nullptr};
std::atomic<bool> g_serving{false};  // a loader holds this core

// A host thread's Start or Stop, counted before it waits for anything or touches the worker's
// objects; the unload frees them once no counted call is left. The count is raised before the
// call looks at g_unloading, and the unload sets g_unloading before it looks at the count (both
// sequentially consistent), so each call is either refused or waited for. A call that entered
// the core's code but had not yet counted itself when the unload finished is refused as it
// counts itself: the code it runs stays mapped (keep_library_loaded).
std::atomic<int> g_calls{0};
std::atomic<bool> g_unloading{false};

class counted_call {
 public:
  counted_call() { g_calls.fetch_add(1); }
  ~counted_call() {
    if (g_calls.fetch_sub(1) == 1) g_calls.notify_all();
  }
  counted_call(const counted_call&) = delete;
  counted_call& operator=(const counted_call&) = delete;

  // False once the plug-in is being unloaded: the call does nothing.
  bool admitted() const { return !g_unloading.load(); }
};

// Calls take no longer than the stop time-out once the worker is stopped, and none runs on the
// unloading thread: the host's callbacks come from the worker only, never from inside a call.
void wait_for_calls_to_leave() {
  for (int calls = g_calls.load(); calls != 0; calls = g_calls.load()) g_calls.wait(calls);
}

// Host calls enter the core's code directly, and a worker that was given up may still come back
// from the host into it: no unload can tell that none is about to run there, so the core stays
// mapped from its first load on (and serves each later load of the plug-in).
void keep_library_loaded() {
  static std::atomic<bool> kept{false};
  if (kept.exchange(true)) return;
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&keep_library_loaded), &self) && self.dli_fname) {
    dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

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

bool CPlugin_NZM::Start() {
  const counted_call call;
  if (!call.admitted()) return false;
  CThread_Task& task = CThread_Task::Instance();
  if (task.OnWorkerThread()) {  // from a host callback: the worker cannot wait for itself
    task.RequestRun(true);
    return true;
  }
  return task.Start();
}

bool CPlugin_NZM::Stop() {
  const counted_call call;
  if (!call.admitted()) return true;
  CThread_Task& task = CThread_Task::Instance();
  if (task.OnWorkerThread()) {
    task.RequestRun(false);
    return true;
  }
  task.Stop();
  return true;
}

extern "C" IPlugin* TrellinCoreInterface() { return &CPlugin_NZM::Instance(); }

extern "C" bool TrellinCoreLoad() {
  if (g_serving.exchange(true)) return false;
  keep_library_loaded();
  if (CThread_Task* task = CThread_Task::Existing()) task->ReloadAfterUnload();
  g_unloading.store(false);
  return true;
}

extern "C" void TrellinCoreUnload() {
  g_unloading.store(true);
  CThread_Task* task = CThread_Task::Existing();
  const bool workers_left = task && !task->StopForUnload();
  wait_for_calls_to_leave();
  if (!workers_left) CThread_Task::Destroy();  // else the objects stay for that worker and later loads
  g_serving.store(false);
}
