/*
 * Creates missing folders from the top down by recursion, each with mode 0700. Creates files with
 * mode 0600 and accepts a file only when it is regular.
 */
#include "platform/win/core/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace win {

bool create_private_directories(const std::filesystem::path& folder) {
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return true;
  const std::filesystem::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder && !create_private_directories(parent)) return false;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return std::filesystem::is_directory(folder, error);
}

bool create_private_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from blocking on a FIFO at that path, and O_NOFOLLOW makes it fail
  // on a link.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat status {};
  const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  ::close(fd);
  return regular;
}

}  // namespace win
