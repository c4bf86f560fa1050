/*
 * Replaces a file whole by writing a temporary beside it, flushing it and renaming it over the
 * target, so the path holds either the old bytes or all the new ones; also reads a file whole into
 * a string.
 */
#include "platform/win/file_contents.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace win {

int replace_file_contents(const std::string& path, const std::string& bytes, unsigned mode) {
  const std::string temporary = path + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  int error = 0;
  std::size_t done = 0;
  // write may store fewer bytes than asked, so the loop resumes from `done` until every byte is
  // written or an error is kept.
  while (error == 0 && done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) error = errno;
    else done += static_cast<std::size_t>(written);
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // close runs even after an earlier error, so the descriptor is always released; its own error
  // counts only when none came first.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) std::remove(temporary.c_str());
  return error;
}

std::optional<std::string> read_file_contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) return std::nullopt;
  return bytes;
}

}  // namespace win
