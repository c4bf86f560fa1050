#include "app_shared/http_listener.h"

#include <chrono>
#include <thread>

namespace zorvik {

int bind_server(httplib::Server& server, const std::string& host, int port) {
  // Address reuse for quick restarts, but no SO_REUSEPORT: a port another socket
  // listens on must stay taken.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Small responses go out at once instead of waiting for the peer's delayed acknowledgement.
  server.set_tcp_nodelay(true);
  if (port == 0) return server.bind_to_any_port(host);
  return server.bind_to_port(host, port) ? port : -1;
}

std::future<int> launch_listener(httplib::Server& server, std::function<int()> listen) {
  auto task = std::async(std::launch::async, std::move(listen));
  while (!server.is_running() && task.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
  }
  return task;
}

void stop_listener(httplib::Server& server, std::future<int>& listen_task) {
  server.stop();
  if (listen_task.valid()) listen_task.wait();
}

std::string loggable(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace zorvik
