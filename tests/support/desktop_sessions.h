#pragma once
// The machine's desktop sessions as a test lays them out: in a forked child with a mount
// namespace of its own, /tmp/.X11-unix (X display sockets) and /run/systemd (logind's records)
// are empty folders of the child's, and nothing the test makes there is seen outside. Root only.
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/support/other_user.h"

namespace test_support {

constexpr const char* x_socket_folder = "/tmp/.X11-unix";
constexpr const char* logind_folder = "/run/systemd";

// Runs `body` in a forked child with its own empty socket and logind folders; body's result, or
// -1 when the folders could not be made (or the child did not end normally).
inline int run_with_private_sessions(const std::function<int()>& body) {
  return run_in_child([&] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return -1;
    for (const char* folder : {x_socket_folder, logind_folder}) {
      std::error_code ignored;
      std::filesystem::create_directories(folder, ignored);
      if (mount("tmpfs", folder, "tmpfs", 0, "mode=1777") != 0) return -1;
    }
    chmod(logind_folder, 0755);
    return body();
  });
}

// A socket file `path` owned by `owner`, as a server bound there leaves it.
inline bool make_socket_file(const std::string& path, uid_t owner) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  const bool bound = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) close(fd);
  return bound && lchown(path.c_str(), owner, owner) == 0;
}

// The socket of X display `number`, owned by `owner`.
inline bool make_display_socket(unsigned number, uid_t owner) {
  return make_socket_file(std::string(x_socket_folder) + "/X" + std::to_string(number), owner);
}

// One of logind's records (`relative` below /run/systemd, e.g. "seats/seat0"), root's, mode `mode`.
inline void write_logind_record(const std::string& relative, const std::string& text, mode_t mode = 0644) {
  const std::filesystem::path file = std::filesystem::path(logind_folder) / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
  chmod(file.c_str(), mode);
}

}  // namespace test_support
