#include "plugins/trellin/worker_thread.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "plugins/trellin/game_poll.h"

struct COneThread::worker {
  explicit worker(const COneThread* owner) : owner(owner) {}

  const COneThread* const owner;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<bool> given_up{false};
  std::mutex mutex;
  std::condition_variable ended_signal;
  bool ended = false;

  void wait_for_end_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex);
    ended_signal.wait_until(lock, deadline, [this] { return ended; });
  }
  bool has_ended() {
    std::lock_guard lock(mutex);
    return ended;
  }
};

thread_local COneThread::worker* COneThread::t_worker = nullptr;

namespace {

std::atomic<CThread_Task*> g_task{nullptr};

}  // namespace

COneThread::COneThread() = default;

COneThread::~COneThread() = default;

bool COneThread::StopRequested() const { return t_worker->stop.load(); }

bool COneThread::OnWorkerThread() const { return t_worker && t_worker->owner == this; }

bool COneThread::MayCallOut() { return !t_worker || !t_worker->given_up.load(); }

void COneThread::RequestRun(bool run) {
  if (!OnWorkerThread()) return;
  std::lock_guard lock(m_control);
  if (m_current.get() != t_worker) return;  // a stopped worker changes nothing
  t_worker->stop.store(!run);
  if (run) Notify();
}

void COneThread::ThreadMain(std::shared_ptr<worker> self) {
  t_worker = self.get();
  int exit_code = Run();
  if (!self->given_up.load()) m_exit_code.store(exit_code);
  std::lock_guard lock(self->mutex);
  self->ended = true;
  self->ended_signal.notify_all();
}

bool COneThread::EnterCall() {
  std::lock_guard lock(m_control);
  if (m_unloading) return false;
  ++m_calls;
  return true;
}

void COneThread::LeaveCall() {
  {
    std::lock_guard lock(m_control);
    --m_calls;
  }
  m_calls_left.notify_all();
}

COneThread::stop_request COneThread::RequestStop() {
  std::lock_guard lock(m_control);
  if (m_current) {
    m_current->stop.store(true);
    m_stopping.push_back(std::move(m_current));
    Notify();
  }
  return {++m_last_request, m_stopping};
}

bool COneThread::FinishStopping(const stop_request& request) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_stop_timeout);
  for (const auto& stopping : request.stopping) stopping->wait_for_end_until(deadline);
  workers ended;
  {
    std::lock_guard lock(m_control);
    for (const auto& stopping : request.stopping) {
      auto found = std::find(m_stopping.begin(), m_stopping.end(), stopping);
      if (found == m_stopping.end()) continue;  // another call finished it
      m_stopping.erase(found);
      if (stopping->has_ended()) {
        ended.push_back(stopping);
      } else {
        GiveUp(stopping);
      }
    }
  }
  for (const auto& worker : ended) worker->thread.join();
  return !request.stopping.empty() &&
         std::none_of(request.stopping.begin(), request.stopping.end(),
                      [](const std::shared_ptr<worker>& stopping) { return stopping->given_up.load(); });
}

void COneThread::GiveUp(const std::shared_ptr<worker>& stuck) {
  // Never killed: it leaves at its next check and calls nobody from now on.
  stuck->stop.store(true);
  stuck->given_up.store(true);
  m_exit_code.store(-1);
  m_parked.push_back(stuck);
}

bool COneThread::Launch() {
  JoinFinishedParkedWorkers();
  auto next = std::make_shared<worker>(this);
  try {
    next->thread = std::thread(&COneThread::ThreadMain, this, next);
  } catch (const std::system_error&) {
    return false;
  }
  m_current = std::move(next);
  Notify();  // the new worker polls at once
  return true;
}

void COneThread::JoinFinishedParkedWorkers() {
  std::erase_if(m_parked, [](const std::shared_ptr<worker>& parked) {
    if (!parked->has_ended()) return false;
    parked->thread.join();
    return true;
  });
}

bool COneThread::Start() {
  if (!EnterCall()) return false;
  const stop_request request = RequestStop();
  FinishStopping(request);
  bool running = true;
  {
    std::lock_guard lock(m_control);
    if (request.number == m_last_request) running = !m_unloading && Launch();  // else a later call decides
  }
  LeaveCall();
  return running;
}

int COneThread::Stop() {
  if (!EnterCall()) return 0;
  const int ended = FinishStopping(RequestStop()) ? 1 : 0;
  LeaveCall();
  return ended;
}

bool COneThread::StopForUnload() {
  std::unique_lock lock(m_control);
  m_unloading = true;
  if (OnWorkerThread()) {  // unloaded from inside a host callback: the worker cannot wait for itself
    if (m_current) m_stopping.push_back(std::move(m_current));
    for (const auto& stopping : std::exchange(m_stopping, {})) GiveUp(stopping);
  } else {
    lock.unlock();
    FinishStopping(RequestStop());
    lock.lock();
    // Host calls still in progress waited for the same workers and start none now.
    m_calls_left.wait(lock, [this] { return m_calls == 0; });
  }
  JoinFinishedParkedWorkers();
  if (m_parked.empty()) return true;
  for (const auto& parked : m_parked) parked->thread.detach();  // the library stays loaded for them
  m_parked.clear();
  return false;
}

void COneThread::ReloadAfterUnload() {
  std::lock_guard lock(m_control);
  m_unloading = false;
}

CThread_Task& CThread_Task::Instance() {
  static CThread_Task* instance = [] {
    auto* task = new CThread_Task;
    g_task.store(task);
    return task;
  }();
  return *instance;
}

CThread_Task* CThread_Task::Existing() { return g_task.load(); }

void CThread_Task::Destroy() { delete g_task.exchange(nullptr); }

CThread_Task::~CThread_Task() { StopForUnload(); }

void CThread_Task::Notify() { m_semaphore.Post(); }

int CThread_Task::Run() {
  SendLogLine("Task Thread Start");
  while (!StopRequested()) {
    m_semaphore.Wait(10000);
    if (StopRequested()) break;
    try {
      PollOnce();
    } catch (...) {  // nothing may leave the plug-in; the next poll tries again
    }
  }
  SendLogLine("Task Thread Quit");
  return 0;
}
