/*
 * Opens files at names that another user may control, keeping a file only after checking the
 * descriptor that was actually opened. `trust_refusal` checks a `stat` against a `file_trust` rule
 * in a fixed order and returns the first reason it finds. `open_trusted_file` opens without
 * following a final link or blocking on a FIFO, then applies that rule to `fstat` of the
 * descriptor. `read_trusted_file` reads the whole file through it. `create_new_file` is separate:
 * it makes a new file exclusively and then sets its exact mode.
 */
#include "platform/win/core/trusted_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace win {

// Checks run in order: regular file, owner, link count, then group and other bits. Example: with
// this_user_or_root and read, a root-owned 0644 file with one link passes every check and yields
// null.
const char* trust_refusal(const struct stat& status, file_trust trust) {
  using owner = file_trust::owner;
  using others = file_trust::others;
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  const bool own = status.st_uid == ::geteuid();
  if (trust.owned_by == owner::this_user && !own) return "not this user's";
  if (trust.owned_by == owner::this_user_or_root && !own && status.st_uid != 0) return "neither this user's nor root's";
  if (trust.owned_by == owner::root && status.st_uid != 0) return "not root's";
  // The single-link rule applies only when the owner is checked.
  if (trust.owned_by != owner::anyone && status.st_nlink != 1) return "more than one link";
  switch (trust.others_may) {
    // 0077 is every group and other bit: 0600 passes, 0640 is refused.
    case others::nothing: return (status.st_mode & 0077) == 0 ? nullptr : "open to other users";
    case others::read: return (status.st_mode & (S_IWGRP | S_IWOTH)) == 0 ? nullptr : "writable by other users";
    case others::write: return nullptr;
  }
  // Reached only for an `others` value outside the enum.
  return "refused";
}

bool is_trusted_file(const struct stat& status, file_trust trust) { return trust_refusal(status, trust) == nullptr; }

int open_trusted_file(const std::string& path, int flags, file_trust trust, mode_t mode) {
  int fd;
  do {
    // O_NONBLOCK keeps a FIFO or device from blocking the open, and O_NOFOLLOW refuses a link at
    // the name. An open interrupted by a signal is retried.
    fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A link (ELOOP), a FIFO or socket without its other end (ENXIO), a folder (EISDIR).
    if (errno == ELOOP || errno == ENXIO || errno == EISDIR) errno = EPERM;
    return -1;
  }
  struct stat status {};
  // The rule is checked on the open descriptor, so it judges the file that was opened. A failed
  // fstat is refused with EPERM too.
  if (::fstat(fd, &status) == 0 && is_trusted_file(status, trust)) return fd;
  ::close(fd);
  errno = EPERM;
  return -1;
}

int create_new_file(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  // open's mode is reduced by the umask; fchmod then sets exactly `mode`. On failure the new file
  // is removed, and errno is restored because close and unlink may change it.
  if (::fchmod(fd, mode) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    errno = error;
    return -1;
  }
  return fd;
}

std::optional<std::string> read_trusted_file(const std::string& path, file_trust trust) {
  const int fd = open_trusted_file(path, O_RDONLY, trust);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // got == 0 is end of file and returns what was read, possibly empty. A read error keeps read's
    // errno across close.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      const int error = errno;
      ::close(fd);
      if (got == 0) return text;
      errno = error;
      return std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace win
