#include "platform/win/core/shared_object.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace win {
namespace {

constexpr mode_t user_only = 0600;
constexpr mode_t every_user = 0666;

mode_t permissions(bool machine_wide) { return machine_wide ? every_user : user_only; }

int lock_file(int fd, int operation) {
  int rc;
  do {
    rc = flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Never follows a link at the name and never waits for a FIFO's other end.
int open_file(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Only a regular file is an object (or guard); a per-user one also only when this user owns
// it and nobody else may open it. Machine-wide ones are shared by design.
bool trusted(int fd, bool machine_wide) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  return machine_wide || (status.st_uid == geteuid() && (status.st_mode & 07777) == user_only);
}

// Removes a name found untrusted: true when it is gone, false (errno EACCES) when it cannot be.
bool remove_untrusted(const std::string& path) {
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  errno = EACCES;
  return false;
}

// Opens the existing file at `path` when it is trusted. Something else there (a link, a FIFO,
// a socket, another user's file) is removed: -1 with errno ENOENT then, EACCES when it stays.
int open_trusted(const std::string& path, int access, bool machine_wide) {
  int fd = open_file(path, access);
  if (fd < 0 && errno != ELOOP && errno != ENXIO && errno != EISDIR) return -1;
  if (fd >= 0 && trusted(fd, machine_wide)) return fd;
  if (fd >= 0) close(fd);
  if (remove_untrusted(path)) errno = ENOENT;
  return -1;
}

// Opens "<path>.guard", creating it with `mode` when missing.
int open_guard(const std::string& path, mode_t mode) {
  const bool machine_wide = mode == every_user;
  for (;;) {
    int fd = open_file(path, O_RDWR | O_CREAT | O_EXCL, mode);
    if (fd >= 0) {
      fchmod(fd, mode);  // past the umask
      return fd;
    }
    if (errno != EEXIST) return -1;
    fd = open_trusted(path, O_RDWR, machine_wide);
    if (fd < 0 && errno == EACCES) fd = open_trusted(path, O_RDONLY, machine_wide);
    if (fd < 0 && errno == ENOENT) continue;  // removed meanwhile, or removed as untrusted
    if (fd >= 0 && machine_wide) fchmod(fd, mode);
    return fd;
  }
}

bool same_file(int fd, const std::string& path) {
  int again = open_file(path, O_RDONLY);
  if (again < 0) return false;
  struct stat held {}, named {};
  bool same = fstat(fd, &held) == 0 && fstat(again, &named) == 0 && held.st_ino == named.st_ino &&
              held.st_dev == named.st_dev;
  close(again);
  return same;
}

// Exclusive lock on "<path>.guard". The guard file is removed again (while locked) once the
// object is gone; a waiter that then gets the lock of the removed file tries again.
class guard_lock {
 public:
  guard_lock(const std::string& path, mode_t mode) : path_(path + ".guard") {
    for (;;) {
      fd_ = open_guard(path_, mode);
      if (fd_ < 0) return;
      if (lock_file(fd_, LOCK_EX) == 0 && same_file(fd_, path_)) return;
      close(fd_);
      fd_ = -1;
    }
  }
  ~guard_lock() {
    if (fd_ >= 0) close(fd_);
  }
  guard_lock(const guard_lock&) = delete;
  guard_lock& operator=(const guard_lock&) = delete;

  bool held() const { return fd_ >= 0; }
  // Removes the guard file; called when the object itself is gone.
  void remove() { unlink(path_.c_str()); }

 private:
  std::string path_;
  int fd_ = -1;
};

// Opens the object when a live holder has it; removes it when nobody does.
int open_live(const std::string& path, bool read_only, bool machine_wide) {
  int fd = open_trusted(path, read_only ? O_RDONLY : O_RDWR, machine_wide);
  if (fd < 0) return -1;
  if (lock_file(fd, LOCK_EX | LOCK_NB) == 0) {  // left behind by a holder that died
    close(fd);
    unlink(path.c_str());
    errno = ENOENT;
    return -1;
  }
  // Only holders' shared locks remain (exclusive ones are taken under the guard we hold).
  if (lock_file(fd, LOCK_SH) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t written = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

int create_new(const shared_object::request& request, mode_t mode) {
  const std::string& path = request.path;
  int fd = open_file(path, O_RDWR | O_CREAT | O_EXCL, mode);
  if (fd < 0) return -1;
  if (fchmod(fd, mode) != 0 || ftruncate(fd, static_cast<off_t>(request.size)) != 0 ||
      !write_all(fd, request.initial_bytes) || lock_file(fd, LOCK_SH) != 0) {
    int error = errno;
    close(fd);
    unlink(path.c_str());
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

shared_object::result shared_object::open(const request& request) {
  const mode_t mode = permissions(request.machine_wide);
  guard_lock guard(request.path, mode);
  if (!guard.held()) return {nullptr, false, errno};

  bool created = false;
  int fd = open_live(request.path, request.read_only, request.machine_wide);
  if (fd < 0 && errno == ENOENT && request.mode == open_mode::create_or_open) {
    fd = create_new(request, mode);
    created = fd >= 0;
  }
  if (fd < 0) {
    int error = errno;
    if (error == ENOENT) guard.remove();
    return {nullptr, false, error};
  }
  struct stat status {};
  if (fstat(fd, &status) != 0) status.st_size = 0;
  std::shared_ptr<shared_object> object(
      new shared_object(request, fd, static_cast<std::size_t>(status.st_size)));
  return {std::move(object), created, 0};
}

shared_object::~shared_object() {
  guard_lock guard(path_, permissions(machine_wide_));
  lock_file(fd_, LOCK_UN);  // a view still mapped would keep the lock past close
  close(fd_);
  if (!guard.held()) return;
  int probe = open_file(path_, O_RDONLY);
  if (probe < 0) return;
  if (trusted(probe, machine_wide_) && lock_file(probe, LOCK_EX | LOCK_NB) == 0) {  // that was the last holder
    unlink(path_.c_str());
    guard.remove();
  }
  close(probe);
}

}  // namespace win
