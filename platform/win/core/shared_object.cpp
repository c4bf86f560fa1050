#include "platform/win/core/shared_object.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <array>
#include <functional>
#include <mutex>

#include "platform/win/core/file_lock.h"
#include "platform/win/core/trusted_file.h"

namespace win {
namespace {

constexpr mode_t user_only = 0600;
constexpr mode_t every_user = 0666;
// Opens and closes hold a name's locks for moments; one that is not had by then is held by a
// process that went astray (or is kept from us on purpose).
constexpr auto lock_wait_limit = std::chrono::seconds(1);

mode_t permissions(bool machine_wide) { return machine_wide ? every_user : user_only; }

// An object (or guard) is a regular file; a per-user one this user's and no one else's, a
// machine-wide one this user's or root's (shared with every user by design).
file_trust trust_of(bool machine_wide) {
  using owner = file_trust::owner;
  using others = file_trust::others;
  return machine_wide ? file_trust{owner::this_user_or_root, others::write}
                      : file_trust{owner::this_user, others::nothing};
}

// Writes a line about what was found at a machine-wide name other than a trusted object, once
// for each name (of the first few such names). Holds no heap memory: the plug-in's copy of this
// layer is unloaded with it.
void report_untrusted(const std::string& path) {
  static std::mutex mutex;
  static std::array<std::size_t, 32> reported{};
  static std::size_t count = 0;
  const std::size_t name = std::hash<std::string>{}(path);
  {
    std::lock_guard lock(mutex);
    const auto end = reported.begin() + count;
    if (count == reported.size() || std::find(reported.begin(), end, name) != end) return;
    reported[count++] = name;
  }
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return;
  const char* kind = S_ISREG(status.st_mode)    ? "a file"
                     : S_ISLNK(status.st_mode)  ? "a link"
                     : S_ISFIFO(status.st_mode) ? "a FIFO"
                                                : "no file";
  std::fprintf(stderr,
               "named object %s (%s of uid %u) is not a regular file of this user's or root's: treated as absent\n",
               path.c_str(), kind, static_cast<unsigned>(status.st_uid));
}

// Removes a name found untrusted: true when it is gone, false (errno EPERM) when it cannot be.
bool remove_untrusted(const std::string& path) {
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  errno = EPERM;
  return false;
}

// Whether a name the system refused to open (EACCES) holds another user's file.
bool belongs_to_another_user(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && status.st_uid != geteuid() && status.st_uid != 0;
}

// Opens the existing file at `path` when it is trusted. Something else there (a link, a FIFO,
// a socket, another user's file) is removed: -1 with errno ENOENT then, EPERM when it stays.
int open_trusted(const std::string& path, int access, bool machine_wide) {
  int fd = open_trusted_file(path, access, trust_of(machine_wide));
  if (fd >= 0) return fd;
  if (errno != EPERM && !(errno == EACCES && belongs_to_another_user(path))) return -1;
  if (machine_wide) report_untrusted(path);
  if (remove_untrusted(path)) errno = ENOENT;
  return -1;
}

// Opens "<path>.guard", creating it with `mode` when missing.
int open_guard(const std::string& path, mode_t mode, lock_clock::time_point deadline) {
  const bool machine_wide = mode == every_user;
  for (;;) {
    int fd = open_trusted_file(path, O_RDWR | O_CREAT | O_EXCL, trust_of(machine_wide), mode);
    if (fd >= 0) {
      fchmod(fd, mode);  // past the umask
      return fd;
    }
    if (errno != EEXIST) return -1;
    fd = open_trusted(path, O_RDWR, machine_wide);
    if (fd < 0 && errno == EACCES) fd = open_trusted(path, O_RDONLY, machine_wide);
    if (fd < 0 && errno == ENOENT && lock_clock::now() < deadline) continue;  // removed meanwhile, or as untrusted
    if (fd >= 0 && machine_wide) fchmod(fd, mode);
    return fd;
  }
}

bool same_file(int fd, const std::string& path, bool machine_wide) {
  int again = open_trusted_file(path, O_RDONLY, trust_of(machine_wide));
  if (again < 0) return false;
  struct stat held {}, named {};
  bool same = fstat(fd, &held) == 0 && fstat(again, &named) == 0 && held.st_ino == named.st_ino &&
              held.st_dev == named.st_dev;
  close(again);
  return same;
}

// Exclusive lock on "<path>.guard", had by `deadline` or not at all (errno ETIMEDOUT). The guard
// file is removed again (while locked) once the object is gone; a waiter that then gets the lock
// of the removed file tries again.
class guard_lock {
 public:
  guard_lock(const std::string& path, mode_t mode, lock_clock::time_point deadline) : path_(path + ".guard") {
    const bool machine_wide = mode == every_user;
    for (;;) {
      fd_ = open_guard(path_, mode, deadline);
      if (fd_ < 0) return;
      const bool locked = lock_file_until(fd_, LOCK_EX, deadline);
      if (locked && same_file(fd_, path_, machine_wide)) return;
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
  std::string path_;
  int fd_ = -1;
};

// Opens the object when a live holder has it; removes it when nobody does.
int open_live(const std::string& path, bool read_only, bool machine_wide, lock_clock::time_point deadline) {
  int fd = open_trusted(path, read_only ? O_RDONLY : O_RDWR, machine_wide);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {  // left behind by a holder that died
    close(fd);
    unlink(path.c_str());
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

int create_new(const shared_object::request& request, mode_t mode, lock_clock::time_point deadline) {
  const std::string& path = request.path;
  int fd = open_trusted_file(path, O_RDWR | O_CREAT | O_EXCL, trust_of(request.machine_wide), mode);
  if (fd < 0) return -1;
  if (fchmod(fd, mode) != 0 || ftruncate(fd, static_cast<off_t>(request.size)) != 0 ||
      !write_all(fd, request.initial_bytes) || !lock_file_until(fd, LOCK_SH, deadline)) {
    int error = errno;
    close(fd);
    unlink(path.c_str());
    errno = error;
    return -1;
  }
  return fd;
}

// The error of an open that failed: another user's file that stays at a machine-wide name is
// refused to a create, and is no object to an open.
int open_error(int error, const shared_object::request& request) {
  if (error != EPERM) return error;
  return request.machine_wide && request.mode == shared_object::open_mode::open_existing ? ENOENT : EACCES;
}

}  // namespace

shared_object::result shared_object::open(const request& request) {
  const mode_t mode = permissions(request.machine_wide);
  const auto deadline = lock_clock::now() + lock_wait_limit;
  guard_lock guard(request.path, mode, deadline);
  if (!guard.held()) return {nullptr, false, open_error(errno, request)};

  bool created = false;
  int fd = open_live(request.path, request.read_only, request.machine_wide, deadline);
  if (fd < 0 && errno == ENOENT && request.mode == open_mode::create_or_open) {
    fd = create_new(request, mode, deadline);
    created = fd >= 0;
  }
  if (fd < 0) {
    int error = errno;
    if (error == ENOENT) guard.remove();
    return {nullptr, false, open_error(error, request)};
  }
  struct stat status {};
  if (fstat(fd, &status) != 0) status.st_size = 0;
  std::shared_ptr<shared_object> object(
      new shared_object(request, fd, static_cast<std::size_t>(status.st_size)));
  return {std::move(object), created, 0};
}

shared_object::~shared_object() {
  guard_lock guard(path_, permissions(machine_wide_), lock_clock::now() + lock_wait_limit);
  flock(fd_, LOCK_UN);  // a view still mapped would keep the lock past close
  close(fd_);
  if (!guard.held()) return;  // the next open of the name removes it when nobody holds it
  int probe = open_trusted_file(path_, O_RDONLY, trust_of(machine_wide_));
  if (probe < 0) return;
  if (flock(probe, LOCK_EX | LOCK_NB) == 0) {  // that was the last holder
    unlink(path_.c_str());
    guard.remove();
  }
  close(probe);
}

}  // namespace win
