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
// Machine-wide objects are read and written by every user; their guards are only locked, which
// needs no more than reading, so no other user may write (or, as protected_hardlinks has it,
// link) a guard.
constexpr mode_t every_user = 0666;
constexpr mode_t guard_for_every_user = 0644;
// Opens and closes hold a name's locks for moments; one that is not had by then is held by a
// process that went astray (or is kept from us on purpose).
constexpr auto lock_wait_limit = std::chrono::seconds(1);

mode_t object_mode(bool machine_wide) { return machine_wide ? every_user : user_only; }
mode_t guard_mode(bool machine_wide) { return machine_wide ? guard_for_every_user : user_only; }

// An object is a regular file with a single link; a per-user one this user's and no one
// else's, a machine-wide one this user's or root's with mode 0666 (shared with every user by
// design; one retired for removal has mode 0).
file_trust object_trust(bool machine_wide) {
  using owner = file_trust::owner;
  using others = file_trust::others;
  return machine_wide ? file_trust{owner::this_user_or_root, others::read_and_write}
                      : file_trust{owner::this_user, others::nothing};
}

// A guard likewise, a machine-wide one writable by no other user: never one an object was.
file_trust guard_trust(bool machine_wide) {
  using owner = file_trust::owner;
  using others = file_trust::others;
  return machine_wide ? file_trust{owner::this_user_or_root, others::read} : file_trust{owner::this_user, others::nothing};
}

// Writes a line about what was found at a machine-wide name other than a trusted object, once
// for each name (of the first few such names). Holds no heap memory: the plug-in's copy of this
// layer is unloaded with it.
void report_untrusted(const std::string& path, file_trust trust) {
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
  const char* refusal = trust_refusal(status, trust);
  std::fprintf(stderr, "named object %s (%s of uid %u, mode %04o, %u links) is not trusted (%s): treated as absent\n",
               path.c_str(), kind, static_cast<unsigned>(status.st_uid), static_cast<unsigned>(status.st_mode & 07777),
               static_cast<unsigned>(status.st_nlink), refusal ? refusal : "changed meanwhile");
}

// Makes a machine-wide object of this user's or root's that is about to lose its name useless
// under any other name: a link another user made to it (as to any file every user may write)
// is never again trusted as an object (mode 0666).
void retire(int fd) {
  struct stat status {};
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && (status.st_uid == geteuid() || status.st_uid == 0))
    fchmod(fd, 0);
}

// Retires the object open at `fd` and removes its name.
void remove_object(int fd, const std::string& path) {
  retire(fd);
  unlink(path.c_str());
}

// Removes a name found untrusted: true when it is gone, false (errno EPERM) when it cannot be.
// A file of this user's or root's there is retired first when it has that name alone, or when the
// name was an object's of ours before this look-up (`name_was_ours`: another name is then a
// stranger's link). Otherwise a file with more names is usually an object that lives under
// another one, linked here by another user: only this name goes, and that object stays usable.
bool remove_untrusted(const std::string& path, bool name_was_ours) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    struct stat status {};
    if (name_was_ours || (fstat(fd, &status) == 0 && status.st_nlink == 1)) retire(fd);
    close(fd);
  }
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  errno = EPERM;
  return false;
}

// Whether a name the system refused to open (EACCES) holds another user's file.
bool belongs_to_another_user(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && status.st_uid != geteuid() && status.st_uid != 0;
}

// Opens the existing file at `path` when `trust` accepts it. Something else there (a link, a
// FIFO, a socket, another user's file) is removed as `remove_untrusted` does: -1 with errno
// ENOENT then, EPERM when it stays.
int open_trusted(const std::string& path, int access, file_trust trust, bool machine_wide, bool name_was_ours) {
  int fd = open_trusted_file(path, access, trust);
  if (fd >= 0) return fd;
  if (errno != EPERM && !(errno == EACCES && belongs_to_another_user(path))) return -1;
  if (machine_wide) report_untrusted(path, trust);
  if (remove_untrusted(path, name_was_ours)) errno = ENOENT;
  return -1;
}

// Opens "<path>.guard", creating it with its final mode when missing (then `made` is set).
int open_guard(const std::string& path, bool machine_wide, lock_clock::time_point deadline, bool& made) {
  const mode_t mode = guard_mode(machine_wide);
  const file_trust trust = guard_trust(machine_wide);
  for (;;) {
    int fd = create_new_file(path, O_RDWR, mode);
    made = fd >= 0;
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
    // Another user's guard can be opened only to read, which is all a lock needs.
    fd = open_trusted(path, O_RDWR, trust, machine_wide, false);
    if (fd < 0 && errno == EACCES) fd = open_trusted(path, O_RDONLY, trust, machine_wide, false);
    if (fd < 0 && errno == ENOENT && lock_clock::now() < deadline) continue;  // removed meanwhile, or as untrusted
    return fd;
  }
}

bool same_file(int fd, const std::string& path, file_trust trust) {
  int again = open_trusted_file(path, O_RDONLY, trust);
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
  guard_lock(const std::string& path, bool machine_wide, lock_clock::time_point deadline) : path_(path + ".guard") {
    for (;;) {
      fd_ = open_guard(path_, machine_wide, deadline, made_);
      if (fd_ < 0) return;
      const bool locked = lock_file_until(fd_, LOCK_EX, deadline);
      if (locked && same_file(fd_, path_, guard_trust(machine_wide))) return;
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
  // Whether the guard was there before: an object of ours had the name (a guard goes with it).
  bool found() const { return !made_; }
  // Removes the guard file; called when the object itself is gone.
  void remove() { unlink(path_.c_str()); }

 private:
  std::string path_;
  int fd_ = -1;
  bool made_ = false;
};

// Opens the object when a live holder has it; removes it when nobody does.
int open_live(const std::string& path, bool read_only, bool machine_wide, const guard_lock& guard,
              lock_clock::time_point deadline) {
  int fd = open_trusted(path, read_only ? O_RDONLY : O_RDWR, object_trust(machine_wide), machine_wide, guard.found());
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {  // left behind by a holder that died
    remove_object(fd, path);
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
  int fd = create_new_file(path, O_RDWR, object_mode(request.machine_wide));
  if (fd < 0) return -1;
  if (ftruncate(fd, static_cast<off_t>(request.size)) != 0 || !write_all(fd, request.initial_bytes) ||
      !lock_file_until(fd, LOCK_SH, deadline)) {
    int error = errno;
    remove_object(fd, path);
    close(fd);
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
  const auto deadline = lock_clock::now() + lock_wait_limit;
  guard_lock guard(request.path, request.machine_wide, deadline);
  if (!guard.held()) return {nullptr, false, open_error(errno, request)};

  bool created = false;
  int fd = open_live(request.path, request.read_only, request.machine_wide, guard, deadline);
  if (fd < 0 && errno == ENOENT && request.mode == open_mode::create_or_open) {
    fd = create_new(request, deadline);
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
  guard_lock guard(path_, machine_wide_, lock_clock::now() + lock_wait_limit);
  flock(fd_, LOCK_UN);  // a view still mapped would keep the lock past close
  close(fd_);
  if (!guard.held()) return;  // the next open of the name removes it when nobody holds it
  int probe = open_trusted_file(path_, O_RDONLY, object_trust(machine_wide_));
  if (probe < 0) return;
  if (flock(probe, LOCK_EX | LOCK_NB) == 0) {  // that was the last holder
    remove_object(probe, path_);
    guard.remove();
  }
  close(probe);
}

}  // namespace win
