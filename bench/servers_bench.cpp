// The console's local file server and charge-linkage route under wrk, next to nginx serving
// the same folder on loopback in the same run. Needs wrk and nginx on PATH.
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <thread>

#include "app_cashier/charge_linkage.h"
#include "app_shared/local_server.h"
#include "cpp_lib/framework/sys_util_config.h"
#include "cpp_lib/framework/text_convert.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct result_t {
  double requests_per_second = 0;
  std::string p99;
};

std::string run_command(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  while (size_t got = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
  pclose(pipe);
  return output;
}

result_t run_wrk(const std::string& url, int connections, const std::string& script = "") {
  const int threads = connections < 4 ? connections : 4;
  std::string command = "wrk --latency -d 3s -t" + std::to_string(threads) + " -c" + std::to_string(connections);
  if (!script.empty()) command += " -s " + script;
  const std::string output = run_command(command + " " + url + " 2>&1");
  result_t result;
  std::smatch m;
  if (std::regex_search(output, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) result.requests_per_second = std::stod(m[1]);
  if (std::regex_search(output, m, std::regex(R"(99%\s+([0-9.]+\w+))"))) result.p99 = m[1];
  if (result.requests_per_second == 0) std::cerr << output;
  return result;
}

int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

pid_t start_nginx(const fs::path& root, const fs::path& work, int port) {
  fs::create_directories(work / "logs");
  std::ofstream(work / "nginx.conf") << "worker_processes auto;\n"
                                     << "daemon off;\nerror_log " << (work / "logs/error.log").string() << ";\n"
                                     << "pid " << (work / "nginx.pid").string() << ";\n"
                                     << "events { worker_connections 1024; }\n"
                                     << "http {\n  access_log off;\n  include /etc/nginx/mime.types;\n"
                                     << "  keepalive_timeout 10s;\n  keepalive_requests 100000;\n"
                                     << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root.string()
                                     << ";\n  }\n}\n";
  const std::string conf = (work / "nginx.conf").string(), prefix = work.string();
  std::vector<std::string> args{"nginx", "-c", conf, "-p", prefix};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "nginx", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return pid;
}

void print_row(const std::string& name, int connections, const result_t& ours, const result_t& nginx) {
  std::printf("%-22s %3d conn  local_server %10.0f req/s p99 %-9s  nginx %10.0f req/s p99 %-9s  ratio %.3f\n",
              name.c_str(), connections, ours.requests_per_second, ours.p99.c_str(), nginx.requests_per_second,
              nginx.p99.c_str(), nginx.requests_per_second > 0 ? ours.requests_per_second / nginx.requests_per_second : 0);
}

}  // namespace

int main() {
  const fs::path work = fs::temp_directory_path() / ("servers-bench-" + std::to_string(getpid()));
  const fs::path app = work / "app";
  fs::create_directories(app / "html");
  std::ofstream(app / "html/page.html") << std::string(20 * 1024, 'p');
  std::ofstream(app / "html/file.bin", std::ios::binary) << std::string(1024 * 1024, 'f');
  sys_util::set_app_dir_for_testing(utf8_to_wstring(app.string() + "/"));

  local_server_t server;
  std::string port = "0";
  server.start(port);
  const int nginx_port = free_port();
  const pid_t nginx = start_nginx(app, work / "nginx", nginx_port);
  if (nginx < 0) {
    std::cerr << "nginx did not start\n";
    return 1;
  }

  const std::string ours = "http://127.0.0.1:" + std::to_string(server.bound_port());
  const std::string theirs = "http://127.0.0.1:" + std::to_string(nginx_port);
  for (const auto& [name, path] : {std::pair<std::string, std::string>{"20 KB page", "/html/page.html"},
                                   {"1 MB file", "/html/file.bin"}}) {
    for (int connections : {1, 64}) {
      print_row(name, connections, run_wrk(ours + path, connections), run_wrk(theirs + path, connections));
    }
  }
  kill(nginx, SIGQUIT);
  waitpid(nginx, nullptr, 0);

  zorvik::charge_linkage_t linkage(0);
  linkage.start();
  linkage.set_staff_ticket("1", "bench-ticket");
  const fs::path script = work / "post.lua";
  std::ofstream(script) << "wrk.method = \"POST\"\nwrk.body = \"{}\"\n"
                        << "wrk.headers[\"Content-Type\"] = \"application/json\"\n";
  const std::string route = "http://127.0.0.1:" + std::to_string(linkage.bound_port()) + "/process_orders";
  for (int connections : {1, 64}) {
    const result_t result = run_wrk(route, connections, script.string());
    std::printf("%-22s %3d conn  charge_linkage %8.0f req/s p99 %s\n", "/process_orders", connections,
                result.requests_per_second, result.p99.c_str());
  }
  linkage.stop();
  server.stop();
  fs::remove_all(work);
  return 0;
}
