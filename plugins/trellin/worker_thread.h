#pragma once
// The plug-in's worker thread: `COneThread` runs one worker at a time and stops it
// cooperatively; `CThread_Task` is the worker that polls for game activity.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "plugins/trellin/sync_objects.h"

class COneThread {
 public:
  COneThread();
  // Destroyed only once no worker of it is left (FinishUnload).
  virtual ~COneThread();
  COneThread(const COneThread&) = delete;
  COneThread& operator=(const COneThread&) = delete;

  virtual void Notify() = 0;
  virtual int Run() = 0;

  // Start and Stop may be called on a worker too (from a host callback): they never wait for
  // the calling worker. Both throw std::bad_alloc, having changed nothing, when memory runs out.

  // Stops the running worker and starts a new one that polls at once; false when the thread
  // cannot be created or the library is being unloaded. A Start overtaken by a later Start or
  // Stop leaves what runs to the last of them and answers what it decided.
  bool Start();
  // Stops the running worker: 1 when it ended within the stop time-out, 0 when none ran or it
  // did not end in time (it is then given up: it leaves at its next check, calls nobody any
  // more, and is joined later).
  int Stop();
  // On the running worker (a host callback calls in from there): asks it to go on or to leave,
  // without waiting for anything, and answers true. False on any other thread.
  bool RequestRun(bool run);

  using deadline = std::chrono::steady_clock::time_point;
  // The stop time-out from now: the deadline of a Start or Stop that asks now, and an unload's.
  static deadline StopDeadline();

  // The library is being unloaded: Start and Stop refuse from now on (until ReloadAfterUnload),
  // and the running worker is stopped as by Stop, waited for until `until` (the unload's one
  // deadline for all it waits for); on a worker (unloaded from inside a host callback) every
  // worker is given up at once, that one included.
  void BeginUnload(deadline until);
  // Once the host calls admitted before the unload have left: true when no worker of this object
  // is left, all joined; false when one still runs the library's code (given up, or stopped by
  // a call that has not left), so the library's objects must outlive it.
  bool FinishUnload();
  // The library is loaded again after an unload left this object in place: it serves the new
  // load as before.
  void ReloadAfterUnload();

  // False on a worker that was given up: it must not call out of the plug-in any more.
  static bool MayCallOut();
  // In a forked child: a worker copied into it (the fork came from a host callback) leaves at
  // once and calls nobody.
  static void LeaveIfForkedWorker();

  int ExitCode() const { return m_exit_code.load(); }

  static constexpr unsigned stop_timeout_ms = 5000;

 protected:
  // True once the worker running this should leave its loop.
  bool StopRequested() const;

 private:
  struct worker;
  using workers = std::vector<std::shared_ptr<worker>>;
  // One Start, Stop or unload: asks the current worker to stop and waits for every stopping
  // worker but the caller's own, all calls at once, each until its own deadline (a Start or Stop
  // the stop time-out from when it asked).
  struct stop_request {
    std::uint64_t number;  // requests are numbered in the order they were made
    workers stopping;      // the workers to wait for
  };
  // What the last call made decided once its workers had stopped.
  struct decision {
    std::uint64_t request = 0;  // that call's request number
    bool running = false;       // whether a worker runs from then on
  };

  // The worker the current thread is (null on other threads); its thread keeps it alive.
  static thread_local worker* t_worker;

  bool OnWorkerThread() const;
  void ThreadMain(std::shared_ptr<worker> self);
  // Null when Start and Stop are refused (an unload began), unless it is the unload's own.
  std::optional<stop_request> RequestStop(bool for_unload = false);
  // Waits for the request's workers until `until`, joins those that ended and gives up the rest;
  // true when there were some and all ended.
  bool FinishStopping(const stop_request& request, deadline until);
  // With m_control held.
  bool Launch();
  void Decide(std::uint64_t request, bool running);
  void GiveUp(const std::shared_ptr<worker>& stuck);
  void GiveUpAll();
  void JoinFinishedParkedWorkers();

  std::atomic<int> m_exit_code{-1};

  // Held only briefly, never while waiting for a worker. m_stopping and m_parked always have
  // room for every worker of this object: stopping and giving up need no memory.
  std::mutex m_control;
  std::condition_variable m_changed;  // the last call decided
  bool m_unloading = false;
  std::uint64_t m_last_request = 0;
  decision m_decided;
  std::shared_ptr<worker> m_current;  // null when no worker runs
  workers m_stopping;                 // asked to stop, not yet ended
  workers m_parked;                   // did not stop in time; joined once they end
};

class CThread_Task : public COneThread {
 public:
  // The library's worker, created on first use (and again after Destroy); throws std::bad_alloc.
  static CThread_Task& Instance();
  // The instance if it was created, else null.
  static CThread_Task* Existing();
  // Deletes the instance; only once no worker of it runs (library unload).
  static void Destroy();

  void Notify() override;
  int Run() override;

 private:
  CThread_Task() = default;

  CMySemaphore m_semaphore;
};
