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

  // Returns early once another call gave the worker up: nobody waits for it any more.
  void wait_for_end_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex);
    ended_signal.wait_until(lock, deadline, [this] { return ended || given_up.load(); });
  }
  void give_up() {
    {
      std::lock_guard lock(mutex);
      given_up.store(true);
    }
    ended_signal.notify_all();
  }
  bool has_ended() {
    std::lock_guard lock(mutex);
    return ended;
  }
};

thread_local COneThread::worker* COneThread::t_worker = nullptr;

namespace {

std::mutex g_task_creation;
std::atomic<CThread_Task*> g_task{nullptr};  // null again once Destroy freed it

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

// A host thread's Start or Stop once it holds the control lock: the unload waits for the
// admitted ones to decide before it looks at what workers are left. (The plug-in object counts
// each call before it gets here, and the objects are freed only once every call has left.)
class COneThread::host_call {
 public:
  explicit host_call(COneThread& owner) : m_owner(owner) {
    std::lock_guard lock(owner.m_control);
    if (owner.m_unloading) return;  // refused
    m_admitted = true;
    ++owner.m_calls;
  }
  ~host_call() {
    if (!m_admitted) return;
    std::lock_guard lock(m_owner.m_control);
    --m_owner.m_calls;
    m_owner.m_changed.notify_all();
  }
  host_call(const host_call&) = delete;
  host_call& operator=(const host_call&) = delete;

  // False once the library is being unloaded: the call does nothing.
  bool admitted() const { return m_admitted; }

 private:
  COneThread& m_owner;
  bool m_admitted = false;
};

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
  stuck->give_up();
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

void COneThread::Decide(std::uint64_t request, bool running) {
  m_decided = {request, running};
  m_changed.notify_all();
}

bool COneThread::Start() {
  const host_call call(*this);
  if (!call.admitted()) return false;
  const stop_request request = RequestStop();
  FinishStopping(request);
  std::unique_lock lock(m_control);
  if (request.number == m_last_request) {
    Decide(request.number, !m_unloading && Launch());
  } else {  // overtaken: the last call decides
    m_changed.wait(lock, [&] { return m_decided.request > request.number; });
  }
  return m_decided.running;
}

int COneThread::Stop() {
  const host_call call(*this);
  if (!call.admitted()) return 0;
  const stop_request request = RequestStop();
  const bool ended = FinishStopping(request);
  std::lock_guard lock(m_control);
  if (request.number == m_last_request) Decide(request.number, false);
  return ended ? 1 : 0;
}

bool COneThread::StopForUnload() {
  std::unique_lock lock(m_control);
  m_unloading = true;
  if (OnWorkerThread()) {  // unloaded from inside a host callback: the worker cannot wait for itself
    if (m_current) m_stopping.push_back(std::move(m_current));
    for (const auto& stopping : std::exchange(m_stopping, {})) GiveUp(stopping);
  } else {
    lock.unlock();
    const stop_request request = RequestStop();
    FinishStopping(request);
    lock.lock();
    if (request.number == m_last_request) Decide(request.number, false);
    // Host calls still in progress waited for the same workers and start none now.
    m_changed.wait(lock, [this] { return m_calls == 0; });
  }
  JoinFinishedParkedWorkers();
  const bool workers_left = !m_parked.empty();
  for (const auto& parked : m_parked) parked->thread.detach();  // the library stays loaded for them
  m_parked.clear();
  return !workers_left;
}

void COneThread::ReloadAfterUnload() {
  std::lock_guard lock(m_control);
  m_unloading = false;
}

CThread_Task& CThread_Task::Instance() {
  if (CThread_Task* task = g_task.load()) return *task;
  std::lock_guard lock(g_task_creation);
  if (!g_task.load()) g_task.store(new CThread_Task);
  return *g_task.load();
}

CThread_Task* CThread_Task::Existing() { return g_task.load(); }

void CThread_Task::Destroy() {
  std::lock_guard lock(g_task_creation);
  delete g_task.exchange(nullptr);
}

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
