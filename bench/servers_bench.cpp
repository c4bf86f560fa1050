// The console's local file server and charge-linkage route under wrk, next to nginx serving
// the same folder on loopback in the same run. Needs wrk and nginx on PATH.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "app_cashier/charge_linkage.h"
#include "app_shared/local_server.h"
#include "cpp_lib/framework/sys_util_config.h"
#include "bench/wrk_bench.h"
#include "cpp_lib/framework/text_convert.h"

namespace fs = std::filesystem;
using namespace wrk_bench;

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
