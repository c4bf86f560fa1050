#pragma once
// The plug-in's synchronisation classes: a counting semaphore, a lock and its scoped holder.

#include <condition_variable>
#include <cstdint>
#include <mutex>

class CMySemaphore {
 public:
  CMySemaphore() = default;
  virtual ~CMySemaphore() = default;
  CMySemaphore(const CMySemaphore&) = delete;
  CMySemaphore& operator=(const CMySemaphore&) = delete;

  // WAIT_OBJECT_0 when a count was taken, WAIT_TIMEOUT when the time ran out first.
  virtual std::uint32_t Wait(unsigned milliseconds);
  // Adds one count; false (and nothing added) when the maximum count is already pending.
  virtual bool Release();
  virtual void Post();

 private:
  static constexpr unsigned maximum_count = 100;

  std::mutex m_mutex;
  std::condition_variable m_wake;
  unsigned m_count = 0;
};

class CMyCSLock {
 public:
  CMyCSLock() = default;
  virtual ~CMyCSLock() = default;
  CMyCSLock(const CMyCSLock&) = delete;
  CMyCSLock& operator=(const CMyCSLock&) = delete;

  virtual int Lock();
  virtual void Unlock();

 private:
  std::mutex m_mutex;
};

// Holds a CMyCSLock until the scope is left, by an exception too.
class CMyCSLockHolder {
 public:
  explicit CMyCSLockHolder(CMyCSLock& lock) : m_lock(lock) { m_lock.Lock(); }
  ~CMyCSLockHolder() { m_lock.Unlock(); }
  CMyCSLockHolder(const CMyCSLockHolder&) = delete;
  CMyCSLockHolder& operator=(const CMyCSLockHolder&) = delete;

 private:
  CMyCSLock& m_lock;
};
