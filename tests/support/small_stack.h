#pragma once
// Running a callable on a thread of its own with a small stack, as a parser of outside text must
// be able to run on any thread: a parse that recurses once per nesting level overflows it and
// ends the test process (SIGSEGV) instead of passing. The callable's result or exception is
// handed back to the caller.
#include <pthread.h>

#include <cstddef>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace test_support {

// The stack the parsers' tests run on: far below the 2 MB of the programs' threads.
inline constexpr std::size_t small_stack_bytes = 256 * 1024;

template <class Callable>
auto run_on_stack(std::size_t stack_bytes, Callable&& callable) -> std::invoke_result_t<Callable&> {
  using result_t = std::invoke_result_t<Callable&>;
  struct job_t {
    Callable& callable;
    std::optional<std::conditional_t<std::is_void_v<result_t>, bool, result_t>> result;
    std::exception_ptr failure;
  } job{callable, std::nullopt, nullptr};

  const auto body = [](void* argument) -> void* {
    auto& job = *static_cast<job_t*>(argument);
    try {
      if constexpr (std::is_void_v<result_t>) {
        job.callable();
        job.result.emplace(true);
      } else {
        job.result.emplace(job.callable());
      }
    } catch (...) {
      job.failure = std::current_exception();
    }
    return nullptr;
  };

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  const int sized = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  const int started = sized == 0 ? pthread_create(&thread, &attributes, +body, &job) : sized;
  pthread_attr_destroy(&attributes);
  if (started != 0) throw std::runtime_error("no thread with a stack of " + std::to_string(stack_bytes) + " bytes");
  pthread_join(thread, nullptr);
  if (job.failure) std::rethrow_exception(job.failure);
  if constexpr (!std::is_void_v<result_t>) return std::move(*job.result);
}

// `callable` on a thread with the parsers' small stack.
template <class Callable>
auto run_on_small_stack(Callable&& callable) {
  return run_on_stack(small_stack_bytes, std::forward<Callable>(callable));
}

// While held, threads started with the system's default attributes (std::thread: a server's
// connection workers) get the parsers' small stack.
class small_default_stacks {
 public:
  small_default_stacks() {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t small;
    pthread_attr_init(&small);
    pthread_attr_setstacksize(&small, small_stack_bytes);
    pthread_setattr_default_np(&small);
    pthread_attr_destroy(&small);
  }
  ~small_default_stacks() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }
  small_default_stacks(const small_default_stacks&) = delete;
  small_default_stacks& operator=(const small_default_stacks&) = delete;

 private:
  pthread_attr_t saved_;
};

}  // namespace test_support
