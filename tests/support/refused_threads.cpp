/*
 * Counts down a process-wide budget of new threads. The refused_threads constructor sets the
 * budget, and each pthread_create call takes one from it or gets EAGAIN once it reaches zero. The
 * destructor sets it back to unlimited, where calls pass straight through.
 */
#include "tests/support/refused_threads.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {

constexpr int unlimited = -1;
std::atomic<int> threads_left{unlimited};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*),
                              void* argument) {
  using create_fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  // Resolved once, on the first call, to the pthread_create that comes after this one in lookup
  // order.
  static const auto system_create = reinterpret_cast<create_fn>(dlsym(RTLD_NEXT, "pthread_create"));
  int left = threads_left.load();
  while (left != unlimited) {
    if (left == 0) return EAGAIN;
    // A failed exchange reloads `left`, so callers racing for the last slot cannot both take it.
    if (threads_left.compare_exchange_weak(left, left - 1)) break;
  }
  return system_create(thread, attributes, body, argument);
}

namespace test_support {

refused_threads::refused_threads(int allowed) { threads_left.store(allowed); }

refused_threads::~refused_threads() { threads_left.store(unlimited); }

}  // namespace test_support
