/*
 * Builds a counting semaphore on a mutex and condition variable, whose waits run on the steady
 * clock or on a set test clock, and a plain mutex lock.
 */
#include "plugins/trellin/sync_objects.h"

#include <atomic>
#include <chrono>

#include "platform/win/core/handles.h"
#include "plugins/trellin/test_seam.h"

namespace {

std::atomic<IWaitClock*> g_wait_clock{nullptr};

}  // namespace

void SetWaitClock(IWaitClock* clock) { g_wait_clock.store(clock); }

std::uint32_t CMySemaphore::Wait(unsigned milliseconds) {
  std::unique_lock lock(m_mutex);
  auto ready = [this] { return m_count > 0; };
  if (IWaitClock* clock = g_wait_clock.load()) {
    clock->WaitFor(lock, m_wake, milliseconds, ready);
  } else {
    m_wake.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
  }
  // Either clock's wait may end with no count pending, and only then is WAIT_TIMEOUT answered.
  if (!ready()) return WAIT_TIMEOUT;
  --m_count;
  return WAIT_OBJECT_0;
}

bool CMySemaphore::Release() {
  {
    std::lock_guard lock(m_mutex);
    if (m_count >= maximum_count) return false;
    ++m_count;
  }
  // Notified after the lock is released, so the woken waiter does not at once block on the mutex.
  m_wake.notify_one();
  return true;
}

void CMySemaphore::Post() { Release(); }

int CMyCSLock::Lock() {
  m_mutex.lock();
  return 1;
}

void CMyCSLock::Unlock() { m_mutex.unlock(); }
