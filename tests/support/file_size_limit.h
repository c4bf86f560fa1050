#pragma once
// A full disk for the test process: while the object lives, a write that would make a regular
// file longer than `bytes` fails (EFBIG) instead of raising SIGXFSZ. It holds for every thread.
#include <signal.h>
#include <sys/resource.h>

namespace test_support {

class file_size_limit {
 public:
  explicit file_size_limit(rlim_t bytes) {
    saved_handler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_limit_);
    const rlimit limited{bytes, saved_limit_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~file_size_limit() {
    setrlimit(RLIMIT_FSIZE, &saved_limit_);
    signal(SIGXFSZ, saved_handler_);
  }
  file_size_limit(const file_size_limit&) = delete;
  file_size_limit& operator=(const file_size_limit&) = delete;

 private:
  rlimit saved_limit_{};
  sighandler_t saved_handler_ = SIG_DFL;
};

}  // namespace test_support
