// Installs the crash-dump filter, then crashes as asked: segv, abort, terminate, thread (a
// segmentation fault on a second thread), overflow (a second thread, started as the programs
// start theirs, overflows its stack), malloc (a fault inside the allocator while it holds its
// lock), or writes the current state with "dump FILE".
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "app_shared/crash_dump.h"
#include "platform/win/core/signal_stack.h"

volatile int* volatile bad_address = reinterpret_cast<int*>(0x10);

[[gnu::noinline]] void crash_by_bad_write() { *bad_address = 1; }

volatile bool stack_is_endless = true;

// Recurses until the stack runs out.
[[gnu::noinline]] int overflow_stack(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return stack_is_endless ? overflow_stack(depth + 1) + frame[0] : 0;
}

// The allocator of this program: glibc's, wrapped. Once `fault_in_allocator` is set, the next
// call takes the "lock" and faults while holding it; a call made while it is held would wait
// for ever in a real allocator, so it ends the program with exit_allocator_reentered instead.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void __libc_free(void*);

constexpr int exit_allocator_reentered = 86;
volatile bool fault_in_allocator = false;
volatile bool allocator_locked = false;

void enter_allocator() {
  if (allocator_locked) _exit(exit_allocator_reentered);
  if (!fault_in_allocator) return;
  allocator_locked = true;
  crash_by_bad_write();
}

extern "C" void* malloc(std::size_t size) {
  enter_allocator();
  return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) {
  enter_allocator();
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, std::size_t size) {
  enter_allocator();
  return __libc_realloc(block, size);
}
extern "C" void free(void* block) {
  enter_allocator();
  __libc_free(block);
}

int main(int argc, char** argv) {
  install_unhandled_exception_filter();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "segv") crash_by_bad_write();
  if (mode == "abort") std::abort();
  if (mode == "terminate") throw std::runtime_error("nobody catches this");
  if (mode == "thread") std::thread(crash_by_bad_write).join();
  if (mode == "overflow") std::thread(win::with_signal_stack([] { overflow_stack(0); })).join();
  if (mode == "malloc") {
    fault_in_allocator = true;
    free(malloc(16));
  }
  if (mode == "dump" && argc > 2) {
    const int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    write_mini_dump(fd, nullptr, nullptr);
    return close(fd);
  }
  return 2;
}
