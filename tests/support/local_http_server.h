#pragma once
// An HTTP server on 127.0.0.1 at a free port (or the one asked for), listening from construction to destruction, for
// tests that stand in for a web server outside the system. Add routes through server().
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace test_support {

class local_http_server {
 public:
  explicit local_http_server(int port = 0) {
    port_ = port == 0 ? server_.bind_to_any_port("127.0.0.1") : (server_.bind_to_port("127.0.0.1", port) ? port : -1);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~local_http_server() {
    server_.stop();
    thread_.join();
  }
  local_http_server(const local_http_server&) = delete;
  local_http_server& operator=(const local_http_server&) = delete;

  httplib::Server& server() { return server_; }
  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace test_support
