/*
 * Builds a wrk command line, runs it through the shell and pulls the request rate and the
 * 99th-percentile latency out of wrk's printed text. free_port has the kernel pick a loopback port
 * and start_nginx writes an nginx configuration for it and spawns nginx in the foreground. A
 * benchmark picks a port, starts nginx and its own server, runs run_wrk against each and prints
 * both results on one line with print_row.
 */
#pragma once
// wrk runs against a local server next to nginx serving the same folder on loopback, for the
// benchmarks of the programs' HTTP servers. Needs wrk and nginx on PATH.
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace wrk_bench {

namespace fs = std::filesystem;

// Both fields stay at zero or empty when wrk's output lacks the matching line.
struct result_t {
  double requests_per_second = 0;
  std::string p99;
};

// Reads the command's whole standard output in 4096-byte chunks until fread returns 0; empty when
// popen fails, and the exit status is dropped.
inline std::string run_command(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  while (size_t got = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
  pclose(pipe);
  return output;
}

// Threads are min(connections, 4): 2 connections run -t2 -c2, 64 run -t4 -c64. With 2>&1 wrk's
// errors land in the same text, so they are printed below when no rate was parsed.
inline result_t run_wrk(const std::string& url, int connections, const std::string& script = "") {
  const int threads = connections < 4 ? connections : 4;
  std::string command = "wrk --latency -d 3s -t" + std::to_string(threads) + " -c" + std::to_string(connections);
  if (!script.empty()) command += " -s " + script;
  const std::string output = run_command(command + " " + url + " 2>&1");
  result_t result;
  std::smatch m;
  if (std::regex_search(output, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) result.requests_per_second = std::stod(m[1]);
  // The p99 is kept as text with its unit (such as "1.25ms"), since wrk picks the unit per run.
  if (std::regex_search(output, m, std::regex(R"(99%\s+([0-9.]+\w+))"))) result.p99 = m[1];
  if (result.requests_per_second == 0) std::cerr << output;
  return result;
}

// Binding to port 0 on loopback lets the kernel choose a port, which getsockname reads back; the
// socket is closed before returning, so the port is only known free at the moment of the call.
inline int free_port() {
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

// nginx serving `root` on 127.0.0.1:`port`, with at most `keepalive_requests` requests a connection.
inline pid_t start_nginx(const fs::path& root, const fs::path& work, int port, int keepalive_requests = 100000) {
  // daemon off keeps nginx in the foreground, so the pid posix_spawnp returns is the master
  // process's own.
  fs::create_directories(work / "logs");
  std::ofstream(work / "nginx.conf") << "worker_processes auto;\n"
                                     << "daemon off;\nerror_log " << (work / "logs/error.log").string() << ";\n"
                                     << "pid " << (work / "nginx.pid").string() << ";\n"
                                     << "events { worker_connections 1024; }\n"
                                     << "http {\n  access_log off;\n  include /etc/nginx/mime.types;\n"
                                     << "  keepalive_timeout 10s;\n  keepalive_requests " << keepalive_requests << ";\n"
                                     << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root.string()
                                     << ";\n  }\n}\n";
  const std::string conf = (work / "nginx.conf").string(), prefix = work.string();
  std::vector<std::string> args{"nginx", "-c", conf, "-p", prefix};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH; -1 when nginx could not be started.
  if (posix_spawnp(&pid, "nginx", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  // Gives nginx 500 ms to open its port before the caller sends requests.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return pid;
}

// One line: `ours` (named `server`) next to nginx.
inline void print_row(const std::string& name, int connections, const result_t& ours, const result_t& nginx,
                      const std::string& server = "local_server") {
  // The ratio is ours over nginx's rate, 0 when nginx made none: 45000 against 50000 req/s prints
  // 0.900.
  std::printf("%-22s %3d conn  %s %10.0f req/s p99 %-9s  nginx %10.0f req/s p99 %-9s  ratio %.3f\n",
              name.c_str(), connections, server.c_str(), ours.requests_per_second, ours.p99.c_str(), nginx.requests_per_second,
              nginx.p99.c_str(), nginx.requests_per_second > 0 ? ours.requests_per_second / nginx.requests_per_second : 0);
}

}  // namespace wrk_bench
