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

// A per-user object (or guard) is used only when this user owns it and nobody else may open
// it; machine-wide ones are shared by design.
bool trusted(int fd, bool machine_wide) {
  if (machine_wide) return true;
  struct stat status {};
  return fstat(fd, &status) == 0 && status.st_uid == geteuid() && (status.st_mode & 07777) == user_only;
}

// Removes a name found untrusted: true when it is gone, false (errno EACCES) when it cannot be.
bool remove_untrusted(const std::string& name) {
  if (shm_unlink(name.c_str()) == 0 || errno == ENOENT) return true;
  errno = EACCES;
  return false;
}

// Opens "<name>.guard", creating it with `mode` when missing.
int open_guard(const std::string& name, mode_t mode) {
  for (;;) {
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    const bool created = fd >= 0;
    if (fd < 0 && errno == EEXIST) {
      fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
      if (fd < 0 && errno == EACCES) fd = shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
      if (fd < 0 && errno == ENOENT) continue;  // removed meanwhile
    }
    if (fd >= 0 && (created || mode == every_user)) fchmod(fd, mode);  // past the umask
    return fd;
  }
}

bool same_file(int fd, const std::string& name) {
  int again = shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (again < 0) return false;
  struct stat held {}, named {};
  bool same = fstat(fd, &held) == 0 && fstat(again, &named) == 0 && held.st_ino == named.st_ino &&
              held.st_dev == named.st_dev;
  close(again);
  return same;
}

// Exclusive lock on "<name>.guard". The guard file is removed again (while locked) once the
// object is gone; a waiter that then gets the lock of the removed file tries again.
class guard_lock {
 public:
  guard_lock(const std::string& name, mode_t mode) : name_(name + ".guard") {
    for (;;) {
      fd_ = open_guard(name_, mode);
      if (fd_ < 0) return;
      if (!trusted(fd_, mode == every_user)) {
        close(fd_);
        fd_ = -1;
        if (remove_untrusted(name_)) continue;
        return;
      }
      if (lock_file(fd_, LOCK_EX) == 0 && same_file(fd_, name_)) return;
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
  void remove() { shm_unlink(name_.c_str()); }

 private:
  std::string name_;
  int fd_ = -1;
};

// Opens the object when a live holder has it; removes it when nobody does, and a per-user one
// that is not this user's alone.
int open_live(const std::string& name, bool read_only, bool machine_wide) {
  int fd = shm_open(name.c_str(), (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (!trusted(fd, machine_wide)) {
    close(fd);
    if (remove_untrusted(name)) errno = ENOENT;
    return -1;
  }
  if (lock_file(fd, LOCK_EX | LOCK_NB) == 0) {  // left behind by a holder that died
    close(fd);
    shm_unlink(name.c_str());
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
  const std::string& name = request.name;
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  if (fchmod(fd, mode) != 0 || ftruncate(fd, static_cast<off_t>(request.size)) != 0 ||
      !write_all(fd, request.initial_bytes) || lock_file(fd, LOCK_SH) != 0) {
    int error = errno;
    close(fd);
    shm_unlink(name.c_str());
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

shared_object::result shared_object::open(const request& request) {
  const mode_t mode = permissions(request.machine_wide);
  guard_lock guard(request.name, mode);
  if (!guard.held()) return {nullptr, false, errno};

  bool created = false;
  int fd = open_live(request.name, request.read_only, request.machine_wide);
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
  guard_lock guard(name_, permissions(machine_wide_));
  lock_file(fd_, LOCK_UN);  // a view still mapped would keep the lock past close
  close(fd_);
  if (!guard.held()) return;
  int probe = shm_open(name_.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (probe < 0) return;
  if (lock_file(probe, LOCK_EX | LOCK_NB) == 0) {  // that was the last holder
    shm_unlink(name_.c_str());
    guard.remove();
  }
  close(probe);
}

}  // namespace win
