// olvane's advertising image server under wrk, serving a 100 KB and a 1 MB picture, next to nginx
// serving the same folder on loopback in the same run, with its default keep-alive and with the
// image server's own limit of 5 requests a connection. Needs wrk and nginx on PATH.
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "app_olvane/ad_image_server.h"
#include "bench/wrk_bench.h"

namespace fs = std::filesystem;
using namespace wrk_bench;

int main() {
  const fs::path work = fs::temp_directory_path() / ("ad-image-bench-" + std::to_string(getpid()));
  const fs::path materials = work / "materials";
  fs::create_directories(materials / "ad1");
  std::ofstream(materials / "ad1/small.png", std::ios::binary) << std::string(100 * 1024, 's');
  std::ofstream(materials / "ad1/large.png", std::ios::binary) << std::string(1024 * 1024, 'l');

  ad_image_server_t server([](logger::level_t, const std::string&) {});
  const int port = free_port();
  server.start(port, materials, "ad1");
  const std::string ours = "http://127.0.0.1:" + std::to_string(port);
  for (const int keepalive : {100000, 5}) {
    const int nginx_port = free_port();
    const pid_t nginx = start_nginx(materials, work / ("nginx-" + std::to_string(keepalive)), nginx_port, keepalive);
    if (nginx < 0) {
      std::cerr << "nginx did not start\n";
      return 1;
    }
    std::printf("nginx keepalive_requests %d\n", keepalive);
    const std::string theirs = "http://127.0.0.1:" + std::to_string(nginx_port);
    for (const char* path : {"/ad1/small.png", "/ad1/large.png"}) {
      for (const int connections : {1, 64}) {
        print_row(path, connections, run_wrk(ours + path, connections), run_wrk(theirs + path, connections),
                  "image_server");
      }
    }
    kill(nginx, SIGQUIT);
    waitpid(nginx, nullptr, 0);
  }
  server.stop();
  fs::remove_all(work);
  return 0;
}
