#pragma once
// Makes the system refuse new threads in this process, as it does to an account at its process
// limit: while a refused_threads is held, pthread_create (under std::thread) fails with EAGAIN
// once `allowed` more threads have been started. Fork and exec are untouched. Only for suites
// linking zorvik_refused_threads, which puts its own pthread_create before the system's.

namespace test_support {

class refused_threads {
 public:
  explicit refused_threads(int allowed = 0);
  ~refused_threads();
  refused_threads(const refused_threads&) = delete;
  refused_threads& operator=(const refused_threads&) = delete;
};

}  // namespace test_support
