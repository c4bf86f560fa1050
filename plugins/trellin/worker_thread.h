#pragma once
// The plug-in's worker thread: `COneThread` runs one worker at a time and stops it
// cooperatively; `CThread_Task` is the worker that polls for game activity.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "plugins/trellin/sync_objects.h"

class COneThread {
 public:
  COneThread();
  // The derived worker stops its thread before this runs (Notify is its own).
  virtual ~COneThread();
  COneThread(const COneThread&) = delete;
  COneThread& operator=(const COneThread&) = delete;

  virtual void Notify() = 0;
  virtual int Run() = 0;

  // Stops the running worker and starts a new one that polls at once; false when the thread
  // cannot be created or the library is being unloaded. A Start overtaken by a later Start or
  // Stop leaves what runs to the last of them and answers what it decided.
  bool Start();
  // Stops the running worker: 1 when it ended within the stop time-out, 0 when none ran or it
  // did not end in time (it is then given up: it leaves at its next check, calls nobody any
  // more, and is joined later).
  int Stop();
  // The library is being unloaded: no worker starts meanwhile, the running one is stopped as by
  // Stop, and (but on a worker) the calls admitted before have decided when this returns. True when no worker of
  // this object runs any more, all of them joined; false when a worker was given up (or this is
  // the worker itself): it runs the library's code until it has returned, so the library must
  // then outlive it. Start and Stop refuse from then on, until ReloadAfterUnload.
  bool StopForUnload();
  // The library is loaded again after StopForUnload left this object in place: it serves the
  // new load as before.
  void ReloadAfterUnload();

  // False on a worker that was given up: it must not call out of the plug-in any more.
  static bool MayCallOut();

  // True on a worker thread of this object (a host callback calls in from there).
  bool OnWorkerThread() const;
  // On the current worker: ask it to go on or to leave, without waiting for anything.
  void RequestRun(bool run);

  int ExitCode() const { return m_exit_code.load(); }

 protected:
  // True once the worker running this should leave its loop.
  bool StopRequested() const;

 private:
  struct worker;
  using workers = std::vector<std::shared_ptr<worker>>;
  // One Start or Stop: asks the current worker to stop and waits for every stopping worker,
  // all calls at once, each for no longer than the stop time-out.
  struct stop_request {
    std::uint64_t number;  // requests are numbered in the order they were made
    workers stopping;      // the workers to wait for
  };
  // What the last call made decided once its workers had stopped.
  struct decision {
    std::uint64_t request = 0;  // that call's request number
    bool running = false;       // whether a worker runs from then on
  };
  class host_call;

  // The worker the current thread is (null on other threads); its thread keeps it alive.
  static thread_local worker* t_worker;

  void ThreadMain(std::shared_ptr<worker> self);
  stop_request RequestStop();
  // Waits for the request's workers, joins those that ended and gives up the rest; true when
  // there were some and all ended.
  bool FinishStopping(const stop_request& request);
  // With m_control held.
  bool Launch();
  void Decide(std::uint64_t request, bool running);
  void GiveUp(const std::shared_ptr<worker>& stuck);
  void JoinFinishedParkedWorkers();

  std::atomic<int> m_exit_code{-1};
  const unsigned m_stop_timeout = 5000;

  std::mutex m_control;  // held only briefly, never while waiting for a worker
  std::condition_variable m_changed;  // a host call left, or the last call decided
  int m_calls = 0;                    // host calls admitted and in progress
  bool m_unloading = false;
  std::uint64_t m_last_request = 0;
  decision m_decided;
  std::shared_ptr<worker> m_current;  // null when no worker runs
  workers m_stopping;                 // asked to stop, not yet ended
  workers m_parked;                   // did not stop in time; joined once they end
};

class CThread_Task : public COneThread {
 public:
  // The library's worker, created on first use (and again after Destroy).
  static CThread_Task& Instance();
  // The instance if it was created, else null.
  static CThread_Task* Existing();
  // Deletes the instance; only once no worker of it runs (library unload).
  static void Destroy();
  ~CThread_Task() override;

  void Notify() override;
  int Run() override;

 private:
  CThread_Task() = default;

  CMySemaphore m_semaphore;
};
