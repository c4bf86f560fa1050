#pragma once
// The plug-in's worker thread: `COneThread` runs one worker at a time and stops it
// cooperatively; `CThread_Task` is the worker that polls for game activity.

#include <atomic>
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

  // Stops the running worker: 1 when it ended within `milliseconds`, 0 when none ran or it
  // did not end in time (it is then given up: it leaves at its next check, calls nobody any
  // more, and is joined later).
  int Stop(unsigned milliseconds);
  // Starts a new worker (none may run); false when the thread cannot be created.
  bool Launch();
  // Stops the worker with the stop time-out (library unload); true when no worker of this
  // object runs any more, all of them joined.
  bool StopForUnload();
  // True while a worker that was given up has not ended yet (call with ControlMutex held).
  bool HasGivenUpWorkers();

  // False on a worker that was given up: it must not call out of the plug-in any more.
  static bool MayCallOut();

  // True on a worker thread of this object (a host callback calls in from there).
  bool OnWorkerThread() const;
  // On the current worker: ask it to go on or to leave, without waiting for anything.
  void RequestRun(bool run);

  // The mutex that makes each start and stop sequence one step.
  std::mutex& ControlMutex() { return m_control; }
  unsigned StopTimeout() const { return m_stop_timeout; }
  int ExitCode() const { return m_exit_code.load(); }

 protected:
  // True once the worker running this should leave its loop.
  bool StopRequested() const;

 private:
  struct worker;

  void ThreadMain(std::shared_ptr<worker> self, std::uint64_t generation);
  void JoinFinishedParkedWorkers();

  std::atomic<int> m_stop{1};  // 1: stop requested or not running
  std::atomic<int> m_exit_code{-1};
  const unsigned m_stop_timeout = 5000;
  std::atomic<std::uint64_t> m_generation{0};  // of the current worker; a stopped worker's differs

  std::mutex m_control;
  std::shared_ptr<worker> m_current;             // null when no worker runs
  std::vector<std::shared_ptr<worker>> m_parked;  // did not stop in time; joined once they end
};

class CThread_Task : public COneThread {
 public:
  // The process-wide worker, created on first use and never destroyed.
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
