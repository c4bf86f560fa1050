#include "plugins/trellin/worker_thread.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>
#include <utility>

#include "plugins/trellin/contained.h"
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
  void mark_ended() {
    std::lock_guard lock(mutex);
    ended = true;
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

// A forked child has none of the parent's workers: it forgets the parent's worker object (never
// freed: the threads it holds are not the child's) and makes its own on first use.
void forget_parent_workers() {
  g_task.store(nullptr);
  COneThread::LeaveIfForkedWorker();
  g_task_creation.unlock();
}

[[maybe_unused]] const int g_fork_handlers =
    pthread_atfork([] { g_task_creation.lock(); }, [] { g_task_creation.unlock(); }, forget_parent_workers);

}  // namespace

COneThread::COneThread() = default;

COneThread::~COneThread() = default;

bool COneThread::StopRequested() const { return t_worker->stop.load(); }

bool COneThread::OnWorkerThread() const { return t_worker && t_worker->owner == this; }

bool COneThread::MayCallOut() { return !t_worker || !t_worker->given_up.load(); }

void COneThread::LeaveIfForkedWorker() {
  if (!t_worker) return;
  t_worker->stop.store(true);
  t_worker->given_up.store(true);
}

bool COneThread::RequestRun(bool run) {
  if (!OnWorkerThread()) return false;
  std::lock_guard lock(m_control);
  if (m_current.get() != t_worker) return false;  // stopped or given up: it decides nothing
  t_worker->stop.store(!run);
  if (run) Notify();
  return true;
}

void COneThread::ThreadMain(std::shared_ptr<worker> self) {
  t_worker = self.get();
  // However Run is left: a host callback may end the thread (pthread_exit).
  struct end_mark {
    worker& ending;
    ~end_mark() { ending.mark_ended(); }
  } end{*self};
  const int exit_code = Run();
  if (!self->given_up.load()) m_exit_code.store(exit_code);
}

std::optional<COneThread::stop_request> COneThread::RequestStop(bool for_unload) {
  std::lock_guard lock(m_control);
  if (m_unloading && !for_unload) return std::nullopt;
  workers stopping;
  stopping.reserve(m_stopping.size() + 1);  // the one allocation, before anything changes
  m_unloading = m_unloading || for_unload;
  if (m_current) {
    m_current->stop.store(true);
    m_stopping.push_back(std::move(m_current));
    Notify();
  }
  std::copy_if(m_stopping.begin(), m_stopping.end(), std::back_inserter(stopping),
               [](const std::shared_ptr<worker>& other) { return other.get() != t_worker; });
  return stop_request{++m_last_request, std::move(stopping)};
}

COneThread::deadline COneThread::StopDeadline() {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(stop_timeout_ms);
}

bool COneThread::FinishStopping(const stop_request& request, deadline until) {
  for (const auto& stopping : request.stopping) stopping->wait_for_end_until(until);
  std::lock_guard lock(m_control);
  for (const auto& stopping : request.stopping) {
    auto found = std::find(m_stopping.begin(), m_stopping.end(), stopping);
    if (found == m_stopping.end()) continue;  // another call finished it
    m_stopping.erase(found);
    if (stopping->has_ended()) {
      stopping->thread.join();  // it has left Run: nothing of it waits for this lock
    } else {
      GiveUp(stopping);
    }
  }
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

void COneThread::GiveUpAll() {
  if (m_current) {
    m_stopping.push_back(std::move(m_current));
    Notify();
  }
  for (const auto& stopping : m_stopping) GiveUp(stopping);
  m_stopping.clear();
}

bool COneThread::Launch() {
  JoinFinishedParkedWorkers();
  std::shared_ptr<worker> next;
  const bool launched = run_contained([&] {
    const std::size_t workers = m_stopping.size() + m_parked.size() + 1;
    m_stopping.reserve(workers);
    m_parked.reserve(workers);
    next = std::make_shared<worker>(this);
    next->thread = std::thread(&COneThread::ThreadMain, this, next);
  });
  if (!launched) return false;  // no memory or no thread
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
  const auto request = RequestStop();
  if (!request) return false;
  FinishStopping(*request, StopDeadline());
  std::unique_lock lock(m_control);
  if (request->number == m_last_request) {
    Decide(request->number, !m_unloading && Launch());
  } else {  // overtaken: the last call decides
    m_changed.wait(lock, [&] { return m_decided.request > request->number; });
  }
  return m_decided.running;
}

int COneThread::Stop() {
  const auto request = RequestStop();
  if (!request) return 0;
  const bool ended = FinishStopping(*request, StopDeadline());
  std::lock_guard lock(m_control);
  if (request->number == m_last_request) Decide(request->number, false);
  return ended ? 1 : 0;
}

void COneThread::BeginUnload(deadline until) {
  std::optional<stop_request> request;
  if (!OnWorkerThread() && run_contained([&] { request = RequestStop(true); })) {
    FinishStopping(*request, until);
    std::lock_guard lock(m_control);
    if (request->number == m_last_request) Decide(request->number, false);
    return;
  }
  // On a worker, which cannot wait for itself, or without the memory to wait: no worker of this
  // object calls out any more.
  std::lock_guard lock(m_control);
  m_unloading = true;
  GiveUpAll();
}

bool COneThread::FinishUnload() {
  std::lock_guard lock(m_control);
  JoinFinishedParkedWorkers();
  return !m_current && m_stopping.empty() && m_parked.empty();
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

void CThread_Task::Notify() { m_semaphore.Post(); }

int CThread_Task::Run() {
  SendLogLine("Task Thread Start");
  while (!StopRequested()) {
    m_semaphore.Wait(10000);
    if (StopRequested()) break;
    run_contained(PollOnce);  // the next poll tries again
  }
  SendLogLine("Task Thread Quit");
  return 0;
}
