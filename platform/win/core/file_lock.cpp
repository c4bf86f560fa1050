#include "platform/win/core/file_lock.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace win {

bool lock_file_until(int fd, int operation, lock_clock::time_point deadline) {
  using std::chrono::milliseconds;
  // Locks of our own are held for moments: the first retries come soon, later ones less often.
  milliseconds pause(1);
  for (;;) {
    if (flock(fd, operation | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    const auto now = lock_clock::now();
    if (now >= deadline) {
      errno = ETIMEDOUT;
      return false;
    }
    std::this_thread::sleep_for(std::min<lock_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, milliseconds(10));
  }
}

}  // namespace win
