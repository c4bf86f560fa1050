/*
 * Replaces a file's contents by writing a temporary sibling, syncing it and renaming it over the
 * target, so readers see either the old or the new contents.
 */
#include "platform/win/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace win {
namespace {

// Loops because write may write fewer bytes than asked. EINTR retries; a zero or failed write
// gives false. Empty bytes succeed without any write.
bool write_all(int fd, const std::string& bytes) {
  for (size_t written = 0; written < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool replace_file_atomically(const std::string& path, const std::string& bytes, std::optional<unsigned> wanted_mode) {
  if (path.empty()) return false;
  struct stat old_status {};
  // Permissions come from wanted_mode first, else the existing file's permission bits including
  // setuid, setgid and sticky, else 0644.
  const mode_t mode = wanted_mode ? static_cast<mode_t>(*wanted_mode)
                      : ::stat(path.c_str(), &old_status) == 0 ? old_status.st_mode & 07777
                                                                : 0644;
  // The temporary file sits beside the target, so the rename stays within one directory.
  const std::string temporary = path + ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  // fchmod sets the exact mode: open's mode is reduced by the umask and ignored when a stale
  // temporary file already exists.
  bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
  // The file is closed even after a failure, and a failing close also counts as failure.
  ok = ::close(fd) == 0 && ok;
  ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

}  // namespace win
