#include "plugins/trellin/plugin.h"

#include "plugins/trellin/worker_thread.h"

namespace {

std::atomic<CPlugin_NZM*> g_plugin{nullptr};

// The library is being unloaded (or the process ends): its worker must be gone first.
__attribute__((destructor)) void stop_worker_before_unload() {
  if (CThread_Task* task = CThread_Task::Existing()) task->StopAndJoinAll();
}

}  // namespace

CPlugin_NZM& CPlugin_NZM::Instance() {
  static CPlugin_NZM* instance = [] {
    auto* plugin = new CPlugin_NZM;
    g_plugin.store(plugin);
    return plugin;
  }();
  return *instance;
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
  task.Stop(task.StopTimeout());
  if (!task.Launch()) {
    task.Stop(task.StopTimeout());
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
  task.Stop(task.StopTimeout());
  return true;
}

extern "C" __attribute__((visibility("default"))) IPlugin* GetInterface() { return &CPlugin_NZM::Instance(); }
