#include "platform/win/core/shared_object.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/win/core/file_lock.h"
#include "platform/win/core/trusted_file.h"

namespace win {
namespace {

// Objects and their guards are this user's alone, in a folder no other account can enter.
constexpr mode_t object_mode = 0600;
constexpr file_trust object_trust{file_trust::owner::this_user, file_trust::others::nothing};
// Opens and closes hold a name's locks for moments; one that is not had by then is held by a
// process that went astray.
constexpr auto lock_wait_limit = std::chrono::seconds(1);

// Opens the existing object file at `path`. Anything else there (a link, a FIFO, a file of
// another user's, with more names or open to others) has its name removed: -1 with errno ENOENT
// then, EPERM when the name stays.
int open_trusted(const std::string& path, int access) {
  const int fd = open_trusted_file(path, access, object_trust);
  if (fd >= 0 || (errno != EPERM && errno != EACCES)) return fd;
  errno = unlink(path.c_str()) == 0 || errno == ENOENT ? ENOENT : EPERM;
  return -1;
}

// Opens "<path>.guard", creating it when missing.
int open_guard(const std::string& path, lock_clock::time_point deadline) {
  for (;;) {
    int fd = create_new_file(path, O_RDWR, object_mode);
    if (fd >= 0 || errno != EEXIST) return fd;
    fd = open_trusted(path, O_RDWR);
    if (fd < 0 && errno == ENOENT && lock_clock::now() < deadline) continue;  // removed meanwhile
    return fd;
  }
}

bool same_file(int fd, const std::string& path) {
  int again = open_trusted_file(path, O_RDONLY, object_trust);
  if (again < 0) return false;
  struct stat held {}, named {};
  bool same = fstat(fd, &held) == 0 && fstat(again, &named) == 0 && held.st_ino == named.st_ino &&
              held.st_dev == named.st_dev;
  close(again);
  return same;
}

// Exclusive lock on the guard file "<path>.guard" at `guard_path`, had by `deadline` or not at
// all (errno ETIMEDOUT). The guard file is removed again (while locked) once the object is gone;
// a waiter that then gets the lock of the removed file tries again.
class guard_lock {
 public:
  guard_lock(const std::string& guard_path, lock_clock::time_point deadline) : path_(guard_path) {
    for (;;) {
      fd_ = open_guard(path_, deadline);
      if (fd_ < 0) return;
      const bool locked = lock_file_until(fd_, LOCK_EX, deadline);
      if (locked && same_file(fd_, path_)) return;
      const int error = locked ? ETIMEDOUT : errno;
      close(fd_);
      fd_ = -1;
      if (!locked || lock_clock::now() >= deadline) {
        errno = error;
        return;
      }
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
  const std::string& path_;
  int fd_ = -1;
};

// Opens the object when a live holder has it; removes it when nobody does.
int open_live(const std::string& path, bool read_only, lock_clock::time_point deadline) {
  int fd = open_trusted(path, read_only ? O_RDONLY : O_RDWR);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {  // left behind by a holder that died
    unlink(path.c_str());
    close(fd);
    errno = ENOENT;
    return -1;
  }
  // Holders keep shared locks; an exclusive one is a probe of ours, or held by another process.
  if (!lock_file_until(fd, LOCK_SH, deadline)) {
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

int create_new(const shared_object::request& request, lock_clock::time_point deadline) {
  const std::string& path = request.path;
  int fd = create_new_file(path, O_RDWR, object_mode);
  if (fd < 0) return -1;
  if (ftruncate(fd, static_cast<off_t>(request.size)) != 0 || !write_all(fd, request.initial_bytes) ||
      !lock_file_until(fd, LOCK_SH, deadline)) {
    int error = errno;
    unlink(path.c_str());
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// The error of an open that failed: a name whose file cannot be removed is refused.
int open_error(int error) { return error == EPERM ? EACCES : error; }

}  // namespace

shared_object::result shared_object::open(const request& request) {
  // Made before any lock or descriptor is had: running out of memory leaves nothing held.
  std::shared_ptr<shared_object> object(new shared_object(request));
  const auto deadline = lock_clock::now() + lock_wait_limit;
  guard_lock guard(object->guard_path_, deadline);
  if (!guard.held()) return {nullptr, false, open_error(errno)};

  bool created = false;
  int fd = open_live(request.path, request.read_only, deadline);
  if (fd < 0 && errno == ENOENT && request.mode == open_mode::create_or_open) {
    fd = create_new(request, deadline);
    created = fd >= 0;
  }
  if (fd < 0) {
    int error = errno;
    if (error == ENOENT) guard.remove();
    return {nullptr, false, open_error(error)};
  }
  struct stat status {};
  if (fstat(fd, &status) != 0) status.st_size = 0;
  object->fd_ = fd;
  object->size_ = static_cast<std::size_t>(status.st_size);
  return {std::move(object), created, 0};
}

shared_object::~shared_object() {
  if (fd_ < 0) return;  // never opened
  guard_lock guard(guard_path_, lock_clock::now() + lock_wait_limit);
  flock(fd_, LOCK_UN);  // a view still mapped would keep the lock past close
  close(fd_);
  if (!guard.held()) return;  // the next open of the name removes it when nobody holds it
  int probe = open_trusted_file(path_, O_RDONLY, object_trust);
  if (probe < 0) return;
  if (flock(probe, LOCK_EX | LOCK_NB) == 0) {  // that was the last holder
    unlink(path_.c_str());
    guard.remove();
  }
  close(probe);
}

}  // namespace win
