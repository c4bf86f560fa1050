#include "platform/win/core/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace win {
namespace {

constexpr mode_t new_file_mode = 0600;

bool write_all(int fd, const std::string& bytes) {
  for (size_t written = 0; written < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

// The permission bits of the regular file of this user's at `path`; new_file_mode when there is
// none (another user's file gives its mode to nobody).
mode_t mode_to_keep(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid())
    return new_file_mode;
  return status.st_mode & 07777;
}

}  // namespace

bool replace_file_atomically(const std::string& path, const std::string& bytes, std::optional<unsigned> wanted_mode) {
  if (path.empty()) return false;
  const mode_t mode = wanted_mode ? static_cast<mode_t>(*wanted_mode) : mode_to_keep(path);
  std::string temporary = path + ".tmp.XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

}  // namespace win
