#include "platform/cef/webkit/launch_socket.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cef/webkit/engine.h"
#include "platform/win/core/directory_entries.h"
#include "platform/win/core/sock_diag.h"

namespace cef_webkit {
namespace {

// The descriptor number `named` names; nullopt when it names none.
std::optional<int> descriptor_number(std::string_view named) {
  int number = -1;
  const auto [end, error] = std::from_chars(named.data(), named.data() + named.size(), number);
  if (error != std::errc() || end != named.data() + named.size() || number < 0) return std::nullopt;
  return number;
}

// The number the process's fourth argument names; nullopt when it names none.
std::optional<int> fourth_argument_number(const win::process& process) {
  std::ifstream command_line("/proc/" + std::to_string(process.id()) + "/cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  for (std::string argument; std::getline(command_line, argument, '\0');) arguments.push_back(argument);
  if (arguments.size() < 4) return std::nullopt;
  return descriptor_number(arguments[3]);
}

// The inode of the local socket at the other end of `descriptor`, from the kernel's socket
// diagnostics: 0 when it has none (not connected, not a local socket), nullopt when it cannot be told.
std::optional<ino_t> local_socket_peer(int descriptor) {
  struct stat own {};
  if (fstat(descriptor, &own) != 0) return std::nullopt;
  if (!S_ISSOCK(own.st_mode)) return 0;
  const int diagnostics = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (diagnostics < 0) return std::nullopt;
  unix_diag_req request{};
  request.sdiag_family = AF_UNIX;
  request.udiag_states = ~0u;
  request.udiag_ino = static_cast<__u32>(own.st_ino);
  request.udiag_show = UDIAG_SHOW_PEER;
  request.udiag_cookie[0] = request.udiag_cookie[1] = ~0u;  // any socket with that inode
  const auto asked = win::sock_diag::framed(request);
  alignas(nlmsghdr) char answer[1024];
  ssize_t size = -1;
  if (send(diagnostics, &asked, sizeof asked, 0) == static_cast<ssize_t>(sizeof asked))
    size = recv(diagnostics, answer, sizeof answer, 0);
  close(diagnostics);
  if (size < 0) return std::nullopt;
  const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
  if (!NLMSG_OK(header, static_cast<unsigned>(size))) return std::nullopt;
  // An error here is the kernel's answer for a socket that is no local one.
  if (header->nlmsg_type == NLMSG_ERROR) return 0;
  if (!win::sock_diag::entry_of<unix_diag_msg>(*header)) return std::nullopt;
  int left = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof(unix_diag_msg)));
  const auto* attribute = reinterpret_cast<const rtattr*>(static_cast<const char*>(NLMSG_DATA(header)) +
                                                          NLMSG_ALIGN(sizeof(unix_diag_msg)));
  for (; RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) {
    if (attribute->rta_type != UNIX_DIAG_PEER || RTA_PAYLOAD(attribute) < sizeof(__u32)) continue;
    __u32 peer = 0;
    std::memcpy(&peer, RTA_DATA(attribute), sizeof peer);
    return peer;
  }
  return 0;
}

// Whether a descriptor of this program is the socket `inode` and takes its senders' credentials.
// The descriptors are listed with no allocation that could end the program.
bool own_socket_takes_credentials(ino_t inode) {
  bool takes_credentials = false;
  win::for_each_directory_entry("/proc/self/fd", [&](std::string_view name) {
    int descriptor = -1;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), descriptor);
    struct stat status {};
    if (error != std::errc() || end != name.data() + name.size() || fstat(descriptor, &status) != 0 ||
        !S_ISSOCK(status.st_mode) || status.st_ino != inode)
      return true;
    int takes = 0;
    socklen_t size = sizeof takes;
    takes_credentials = getsockopt(descriptor, SOL_SOCKET, SO_PASSCRED, &takes, &size) == 0 && takes;
    return !takes_credentials;
  });
  return takes_credentials;
}

// Whether `descriptor` is one end of a launch socket: its other end is a socket of this program
// that takes its senders' credentials.
bool is_launch_socket(int descriptor) {
  const auto peer = local_socket_peer(descriptor);
  return peer && *peer && own_socket_takes_credentials(*peer);
}

}  // namespace

int copy_of_web_process_launch_socket(const char* const* arguments) {
  for (int argument = 0; argument < 4; ++argument)
    if (!arguments[argument]) return -1;
  const std::string_view executable = arguments[0];
  if (executable.substr(executable.rfind('/') + 1) != "WebKitWebProcess") return -1;
  const auto number = descriptor_number(arguments[3]);
  if (!number || !is_launch_socket(*number)) return -1;
  const int copy = fcntl(*number, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) g_log(log_domain, G_LOG_LEVEL_WARNING, "launch socket of a web process not copied: %s", g_strerror(errno));
  return copy;
}

launch_check check_launch(const win::process& process) {
  const auto number = fourth_argument_number(process);
  if (!number) return {launch_state::id_sent};
  const int copy = process.duplicate_descriptor(*number);
  // No such descriptor: the socket is closed, the id sent.
  if (copy < 0) return {errno == EBADF ? launch_state::id_sent : launch_state::not_known};
  const auto peer = local_socket_peer(copy);
  if (peer && *peer && own_socket_takes_credentials(*peer)) return {launch_state::id_unsent, copy};
  close(copy);
  return {peer ? launch_state::id_sent : launch_state::not_known};
}

// The copy is never closed: the exit closes it. Nothing is kept of it (nothing to allocate, and
// nothing a later error could close).
void hold_until_exit(int) {}

}  // namespace cef_webkit
