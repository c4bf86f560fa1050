/*
 * Finds and checks the per-user session folder, and lets a caller rewrite one file in it under a
 * lock shared by the session's processes. session_directory settles the folder name once per
 * process but checks the folder on every call. update_session_file takes the folder's .lock with
 * flock, reads the whole file and hands it to the caller's callback; when that returns true, the
 * text is written back through a temporary file and a rename, so readers see either the old file
 * or the new one.
 */
#include "platform/win/session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/win/detail/session_files.h"

namespace win {
namespace {

std::mutex directory_mutex;
std::string chosen_directory;  // empty: not yet chosen

std::string default_directory() {
  if (const char* configured = std::getenv("ZORVIK_SESSION_DIR"); configured && *configured) {
    return configured;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    return std::string(runtime) + "/zorvik";
  }
  return "/tmp/zorvik-" + std::to_string(getuid());
}

bool usable_private_directory(const std::string& path) {
  // mkdir's result is ignored because an existing folder is fine and lstat judges what is there;
  // with lstat a symbolic link fails the directory test.
  mkdir(path.c_str(), 0700);
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 0077) == 0;
}

}  // namespace

std::string session_directory() {
  std::lock_guard lock(directory_mutex);
  if (chosen_directory.empty()) chosen_directory = default_directory();
  return usable_private_directory(chosen_directory) ? chosen_directory : std::string();
}

// An empty path sets the folder back to unchosen, so the next session_directory picks the default
// again.
void set_session_directory(const std::string& path) {
  std::lock_guard lock(directory_mutex);
  chosen_directory = path;
}

}  // namespace win

namespace win::detail {
namespace {

// Holds the session's lock file locked for its lifetime.
class session_lock {
 public:
  explicit session_lock(const std::string& directory)
      : fd_(open((directory + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    // flock waits while another process holds the lock; closing the descriptor in the destructor
    // releases it.
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~session_lock() {
    if (fd_ >= 0) close(fd_);
  }
  session_lock(const session_lock&) = delete;
  session_lock& operator=(const session_lock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

bool write_file_atomically(const std::string& path, const std::string& content) {
  const std::string aside = path + ".tmp";
  {
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) return false;
  }
  return rename(aside.c_str(), path.c_str()) == 0;
}

}  // namespace

bool update_session_file(const std::string& name, const std::function<bool(std::string&)>& update) {
  const std::string directory = session_directory();
  if (directory.empty()) return false;
  session_lock lock(directory);
  if (!lock.held()) return false;
  const std::string path = directory + "/" + name;
  std::string content;
  {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    content = buffer.str();
  }
  // A callback that returns false writes nothing and still counts as success; a file not there yet
  // reaches the callback as empty text.
  if (!update(content)) return true;
  return write_file_atomically(path, content);
}

}  // namespace win::detail
