#pragma once
// Seams through which tests drive the plug-in's time and its process listing; a test build of
// the library exports them, the shipped one does not.

#include <condition_variable>
#include <functional>
#include <mutex>

// The clock the worker's 10 s wait runs on.
class IWaitClock {
 public:
  // Waits on `wake` (with `lock` held) until `ready()` holds or `milliseconds` of this clock passed.
  virtual void WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, unsigned milliseconds,
                       const std::function<bool()>& ready) = 0;

 protected:
  ~IWaitClock() = default;
};

// Null restores the steady clock.
void SetWaitClock(IWaitClock* clock);
// False makes the process listing unavailable, as when the system offers no listing at all.
void SetProcessListingAvailable(bool available);
