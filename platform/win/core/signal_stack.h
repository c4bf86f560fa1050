// Alternate signal stacks: a fatal-signal handler installed with SA_ONSTACK runs on one, so it
// still runs when its thread has overflowed its own stack. Each thread needs its own.
#pragma once

#include <utility>

namespace win {

// Gives the calling thread an alternate signal stack until it ends, unless it has one already.
// False when the system gave no memory for it.
bool use_alternate_signal_stack();

// `work` made to give the thread that runs it an alternate signal stack first: the body of every
// thread this process starts (std::thread(with_signal_stack([...] { ... }))).
template <class work_t>
auto with_signal_stack(work_t work) {
  return [work = std::move(work)](auto&&... arguments) mutable -> decltype(auto) {
    use_alternate_signal_stack();
    return work(std::forward<decltype(arguments)>(arguments)...);
  };
}

}  // namespace win
