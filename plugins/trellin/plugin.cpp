#include "plugins/trellin/plugin.h"

#include <dlfcn.h>

#include <type_traits>

#include "plugins/trellin/worker_thread.h"

namespace {

std::atomic<CPlugin_NZM*> g_plugin{nullptr};

// A worker that was given up may still come back from the host into this library's code, so
// the library stays mapped from then on: unloading it neither waits for that worker nor
// pulls the code from under it.
void keep_library_loaded() {
  static const bool kept = [] {
    Dl_info self{};
    if (!dladdr(reinterpret_cast<void*>(&keep_library_loaded), &self) || !self.dli_fname) return false;
    return dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
  }();
  (void)kept;
}

// Stops the worker with the stop time-out; with ControlMutex held.
void stop_worker(CThread_Task& task) {
  task.Stop(task.StopTimeout());
  if (task.HasGivenUpWorkers()) keep_library_loaded();
}

// The library is being unloaded (or the process ends): its worker must be gone first. Objects
// a worker that is still running uses are left alone.
__attribute__((destructor)) void stop_worker_before_unload() {
  CThread_Task* task = CThread_Task::Existing();
  if (task && !task->StopForUnload()) return;
  CThread_Task::Destroy();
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
  CThread_Task& task = CThread_Task::Instance();
  if (task.OnWorkerThread()) {  // from a host callback: the worker cannot wait for itself
    task.RequestRun(true);
    return true;
  }
  std::lock_guard lock(task.ControlMutex());
  stop_worker(task);
  if (!task.Launch()) {
    stop_worker(task);
    return false;
  }
  task.Notify();
  return true;
}

bool CPlugin_NZM::Stop() {
  CThread_Task& task = CThread_Task::Instance();
  if (task.OnWorkerThread()) {
    task.RequestRun(false);
    return true;
  }
  std::lock_guard lock(task.ControlMutex());
  stop_worker(task);
  return true;
}

extern "C" __attribute__((visibility("default"))) IPlugin* GetInterface() { return &CPlugin_NZM::Instance(); }
