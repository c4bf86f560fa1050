// Installs the crash-dump filter, then crashes as asked: segv, abort, terminate, thread (a
// segmentation fault on a second thread), or writes the current state with "dump FILE".
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "app_shared/crash_dump.h"

volatile int* volatile bad_address = reinterpret_cast<int*>(0x10);

[[gnu::noinline]] void crash_by_bad_write() { *bad_address = 1; }

int main(int argc, char** argv) {
  install_unhandled_exception_filter();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "segv") crash_by_bad_write();
  if (mode == "abort") std::abort();
  if (mode == "terminate") throw std::runtime_error("nobody catches this");
  if (mode == "thread") std::thread(crash_by_bad_write).join();
  if (mode == "dump" && argc > 2) {
    const int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    write_mini_dump(fd, nullptr, nullptr);
    return close(fd);
  }
  return 2;
}
