#include "plugins/trellin/plugin.h"

#include <dlfcn.h>

#include <type_traits>

#include "plugins/trellin/core_entry.h"
#include "plugins/trellin/worker_thread.h"

namespace {

std::atomic<CPlugin_NZM*> g_plugin{nullptr};
std::atomic<bool> g_kept{false};
std::atomic<bool> g_serving{false};  // a loader holds this core

// A worker that was given up may still come back from the host into the core's code, and a host
// call that met the unload still returns through it, so the core stays mapped from then on (and
// serves a later load of the plug-in).
void keep_library_loaded() {
  if (g_kept.exchange(true)) return;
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
  CThread_Task& task = CThread_Task::Instance();
  if (task.OnWorkerThread()) {  // from a host callback: the worker cannot wait for itself
    task.RequestRun(true);
    return true;
  }
  return task.Start();
}

bool CPlugin_NZM::Stop() {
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
  if (CThread_Task* task = CThread_Task::Existing()) task->ReloadAfterUnload();
  return true;
}

extern "C" void TrellinCoreUnload() {
  CThread_Task* task = CThread_Task::Existing();
  if (task && !task->StopForUnload()) keep_library_loaded();
  if (!g_kept.load()) CThread_Task::Destroy();  // else the objects stay for that worker and later loads
  g_serving.store(false);
}
