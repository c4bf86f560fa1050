#include "platform/win/core/signal_stack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

namespace win {
namespace {

// Room for a fatal-signal handler that writes a dump: its buffers, a stack walk and the calls it
// makes.
constexpr std::size_t alternate_stack_size = 64 * 1024;

// A thread's alternate signal stack, with a guard page below it; given back when the thread ends.
class alternate_stack_t {
 public:
  alternate_stack_t() = default;
  alternate_stack_t(const alternate_stack_t&) = delete;
  alternate_stack_t& operator=(const alternate_stack_t&) = delete;
  ~alternate_stack_t() {
    if (!memory_) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(memory_, mapped_size());
  }

  bool install() {
    if (memory_) return true;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return true;
    void* memory = mmap(nullptr, mapped_size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return false;
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(memory) + page_size();
    stack.ss_size = alternate_stack_size;
    if (mprotect(memory, page_size(), PROT_NONE) != 0 || sigaltstack(&stack, nullptr) != 0) {
      munmap(memory, mapped_size());
      return false;
    }
    memory_ = memory;
    return true;
  }

 private:
  static std::size_t page_size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
  static std::size_t mapped_size() { return page_size() + alternate_stack_size; }

  void* memory_ = nullptr;
};

thread_local alternate_stack_t alternate_stack;

}  // namespace

bool use_alternate_signal_stack() { return alternate_stack.install(); }

}  // namespace win
