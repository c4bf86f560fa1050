#pragma once
// Runs work on a thread with a small stack, as a program's threads get under a small `ulimit -s`:
// work whose stack grows with its input overflows it and kills the test instead of passing.
#include <pthread.h>

#include <cstddef>
#include <functional>
#include <stdexcept>

namespace test_support {

constexpr std::size_t small_stack_size = 256 * 1024;

// Runs `work` on a new thread of small_stack_size bytes of stack and waits for it.
inline void run_on_small_stack(std::function<void()> work) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, small_stack_size);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* given) -> void* {
        (*static_cast<std::function<void()>*>(given))();
        return nullptr;
      },
      &work);
  pthread_attr_destroy(&attributes);
  if (started != 0) throw std::runtime_error("no thread with a small stack");
  pthread_join(thread, nullptr);
}

}  // namespace test_support
