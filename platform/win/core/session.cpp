#include "platform/win/core/session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/win/core/atomic_file.h"
#include "platform/win/detail/session_files.h"
#include "platform/win/core/file_lock.h"
#include "platform/win/core/private_files.h"
#include "platform/win/core/trusted_file.h"

namespace win {
namespace {

std::mutex directory_mutex;
std::string chosen_directory;  // set for tests; empty: the default places
std::string last_report;       // the last line written about the choice

std::string non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : "";
}

// Root's session folder when it has no runtime folder: in /run only root can make a name.
constexpr const char* roots_session_folder = "/run/zorvik-session";

// Where the session folder may be, best first. Never a shared place such as /tmp, where another
// account could make the folder first.
std::vector<std::string> default_places() {
  if (std::string configured = non_empty_env("ZORVIK_SESSION_DIR"); !configured.empty()) return {configured};
  if (std::string runtime = non_empty_env("XDG_RUNTIME_DIR"); !runtime.empty()) return {runtime + "/zorvik"};
  std::vector<std::string> places;
  if (getuid() == 0) places.push_back(roots_session_folder);
  std::string cache = non_empty_env("XDG_CACHE_HOME");
  if (cache.empty() && !non_empty_env("HOME").empty()) cache = non_empty_env("HOME") + "/.cache";
  if (!cache.empty()) places.push_back(cache + "/zorvik-session");
  return places;
}

// Why `path` cannot be the session folder (made 0700 when missing); empty when it can.
std::string refusal_of(const std::string& path) {
  create_private_directories(path);
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return std::string("cannot be made: ") + std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return "is not a folder";
  if (info.st_uid != getuid()) return "belongs to uid " + std::to_string(info.st_uid);
  if ((info.st_mode & 0077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return std::string("is open to other users (mode ") + mode + ")";
  }
  return "";
}

// Writes a line about the choice to stderr, once for each outcome.
void report(const std::string& line) {
  if (line == last_report) return;
  last_report = line;
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

std::string session_directory() {
  std::lock_guard lock(directory_mutex);
  const std::vector<std::string> places =
      chosen_directory.empty() ? default_places() : std::vector<std::string>{chosen_directory};
  std::string refusals;
  for (const std::string& place : places) {
    const std::string refusal = refusal_of(place);
    if (refusal.empty()) {
      if (!refusals.empty()) report(refusals + "; using " + place);
      return place;
    }
    refusals += (refusals.empty() ? "session folder " : "; session folder ") + place + " " + refusal;
  }
  if (places.empty()) refusals = "no session folder: neither XDG_RUNTIME_DIR nor HOME is set";
  report(refusals + ": messages between processes are off");
  return "";
}

void set_session_directory(const std::string& path) {
  std::lock_guard lock(directory_mutex);
  chosen_directory = path;
}

}  // namespace win

namespace win::detail {
namespace {

// The session folder is this user's alone; so are the files in it.
constexpr file_trust session_file_trust{file_trust::owner::this_user, file_trust::others::read};

// Any process of the session can hold its lock: one not had within this fails the update.
constexpr auto session_lock_limit = std::chrono::seconds(1);

// Holds the session's lock file locked for its lifetime, when it was had in time.
class session_lock {
 public:
  explicit session_lock(const std::string& directory)
      : fd_(open_trusted_file(directory + "/.lock", O_RDWR | O_CREAT, session_file_trust, 0600)) {
    if (fd_ >= 0 && !lock_file_until(fd_, LOCK_EX, lock_clock::now() + session_lock_limit)) {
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

}  // namespace

bool update_session_file(const std::string& name, const std::function<bool(std::string&)>& update) {
  const std::string directory = session_directory();
  if (directory.empty()) return false;
  session_lock lock(directory);
  if (!lock.held()) return false;
  const std::string path = directory + "/" + name;
  // Something else at the name (a FIFO, a link) reads as empty and is replaced.
  std::string content = read_trusted_file(path, session_file_trust).value_or("");
  if (!update(content)) return true;
  return replace_file_atomically(path, content);
}

}  // namespace win::detail
