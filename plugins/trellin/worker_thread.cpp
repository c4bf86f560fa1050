#include "plugins/trellin/worker_thread.h"

#include <chrono>
#include <condition_variable>
#include <thread>

#include "plugins/trellin/game_poll.h"

namespace {

// Which worker the current thread is: its owner and generation (none on other threads).
thread_local const COneThread* t_owner = nullptr;
thread_local std::uint64_t t_generation = 0;

std::atomic<CThread_Task*> g_task{nullptr};

}  // namespace

struct COneThread::worker {
  std::thread thread;
  std::mutex mutex;
  std::condition_variable ended_signal;
  bool ended = false;

  bool wait_for_end(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return ended_signal.wait_for(lock, limit, [this] { return ended; });
  }
  bool has_ended() {
    std::lock_guard lock(mutex);
    return ended;
  }
};

COneThread::COneThread() = default;

COneThread::~COneThread() = default;

bool COneThread::StopRequested() const {
  return m_stop.load() != 0 || t_generation != m_generation.load();
}

bool COneThread::OnWorkerThread() const { return t_owner == this; }

void COneThread::RequestRun(bool run) {
  if (t_owner != this || t_generation != m_generation.load()) return;  // a stopped worker changes nothing
  m_stop.store(run ? 0 : 1);
  if (run) Notify();
}

void COneThread::ThreadMain(std::shared_ptr<worker> self, std::uint64_t generation) {
  t_owner = this;
  t_generation = generation;
  int exit_code = Run();
  if (generation == m_generation.load()) m_exit_code.store(exit_code);
  std::lock_guard lock(self->mutex);
  self->ended = true;
  self->ended_signal.notify_all();
}

int COneThread::Stop(unsigned milliseconds) {
  m_stop.store(1);
  if (!m_current) return 0;
  Notify();
  if (m_current->wait_for_end(std::chrono::milliseconds(milliseconds))) {
    m_current->thread.join();
    m_current.reset();
    return 1;
  }
  // Never killed: it leaves at its next check, since its generation is no longer current.
  m_exit_code.store(-1);
  ++m_generation;
  m_parked.push_back(std::move(m_current));
  m_stop.store(1);
  return 0;
}

bool COneThread::Launch() {
  JoinFinishedParkedWorkers();
  auto next = std::make_shared<worker>();
  std::uint64_t generation = ++m_generation;
  m_stop.store(0);
  try {
    next->thread = std::thread(&COneThread::ThreadMain, this, next, generation);
  } catch (const std::system_error&) {
    return false;
  }
  m_current = std::move(next);
  return true;
}

void COneThread::JoinFinishedParkedWorkers() {
  std::erase_if(m_parked, [](const std::shared_ptr<worker>& parked) {
    if (!parked->has_ended()) return false;
    parked->thread.join();
    return true;
  });
}

bool COneThread::StopForUnload() {
  if (OnWorkerThread()) return false;  // a worker cannot wait for itself
  std::lock_guard lock(m_control);
  Stop(m_stop_timeout);
  JoinFinishedParkedWorkers();
  return m_parked.empty();
}

bool COneThread::HasGivenUpWorkers() {
  JoinFinishedParkedWorkers();
  return !m_parked.empty();
}

bool COneThread::MayCallOut() { return !t_owner || t_generation == t_owner->m_generation.load(); }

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
