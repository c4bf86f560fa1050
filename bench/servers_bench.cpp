// The console's local file server and charge-linkage route under wrk, next to nginx serving
// the same folder on loopback in the same run (needs wrk and nginx on PATH); first, or alone
// with the argument "attacks", the file server under peers of other local accounts that attack
// it (run as root: many ranges, slow readers, half-sent requests, long paths): the peak memory,
// threads and descriptors the attack adds, and how long a normal client of the server's own
// account waits meanwhile.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app_cashier/charge_linkage.h"
#include "app_shared/local_server.h"
#include "cpp_lib/framework/sys_util_config.h"
#include "bench/wrk_bench.h"
#include "cpp_lib/framework/text_convert.h"
#include "tests/support/other_user.h"
#include "tests/support/peak_memory.h"

namespace fs = std::filesystem;
using namespace wrk_bench;

namespace attacks {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A loopback connection from `source` to `port` that has sent `request`.
int open_connection(int port, const std::string& source, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads and drops what arrives until the peer closes or nothing comes for `idle`.
void drain(int fd, milliseconds idle) {
  char scrap[64 * 1024];
  pollfd entry{fd, POLLIN, 0};
  while (poll(&entry, 1, static_cast<int>(idle.count())) == 1 && recv(fd, scrap, sizeof scrap, 0) > 0) {
  }
}

// Milliseconds a normal client from 127.0.0.1 waits for the whole main page; -1 when it is not
// answered within 15 s.
long normal_request_ms(int port) {
  const auto start = steady_clock::now();
  const int fd = open_connection(port, "127.0.0.1", "GET /html/index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  if (fd < 0) return -1;
  std::string answer;
  char buffer[4096];
  pollfd entry{fd, POLLIN, 0};
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(start + std::chrono::seconds(15) - steady_clock::now());
    if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) != 1) break;
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  if (answer.find("index page") == std::string::npos) return -1;
  return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
}

// The memory the system's TCP sockets hold (both ends of loopback connections), in MB.
long tcp_buffers_mb() {
  std::ifstream sockstat("/proc/net/sockstat");
  std::string line;
  while (std::getline(sockstat, line)) {
    const size_t at = line.find(" mem ");
    if (line.rfind("TCP:", 0) == 0 && at != std::string::npos) return std::stol(line.substr(at + 5)) * 4096 / (1024 * 1024);
  }
  return 0;
}

// Threads and open descriptors of this process (which runs the server).
struct process_counts {
  long threads = 0;
  long descriptors = 0;
};

process_counts counts_now() {
  process_counts counts;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) counts.threads = std::stol(line.substr(8));
  }
  std::error_code error;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd", error)) ++counts.descriptors;
  return counts;
}

// The bare account numbers the attacks run as: each attacking process is another local account.
constexpr uid_t kFirstAccount = 65300;

// Runs each of `attackers` in a process of its own as another local account (kFirstAccount on)
// until released, while a normal client of the server's own account asks for the main page
// every 2 s for `duration`; prints the peak memory, TCP buffers, threads and descriptors the
// attack added, the normal client's slowest wait, and what the attackers report (`report`
// names it; the first report of each is summed).
void measure(const std::string& name, int port, std::chrono::seconds duration,
             const std::vector<std::function<int(const test_support::child_as_user::link_t&)>>& attackers,
             const std::string& report = "") {
  const test_support::memory_peak_meter meter;
  const long tcp_before = tcp_buffers_mb();
  const process_counts before = counts_now();
  process_counts peak = before;
  std::atomic<bool> stop{false};
  std::thread sampler([&] {
    while (!stop) {
      const process_counts now = counts_now();
      peak.threads = std::max(peak.threads, now.threads);
      peak.descriptors = std::max(peak.descriptors, now.descriptors);
      std::this_thread::sleep_for(milliseconds(50));
    }
  });
  std::vector<std::unique_ptr<test_support::child_as_user>> children;
  for (size_t i = 0; i < attackers.size(); ++i) {
    children.push_back(std::make_unique<test_support::child_as_user>(kFirstAccount + static_cast<uid_t>(i), attackers[i]));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  long slowest = 0;
  int unanswered = 0;
  int tries = 0;
  long tcp_peak = tcp_before;
  for (auto end = steady_clock::now() + duration; steady_clock::now() < end;) {
    tcp_peak = std::max(tcp_peak, tcp_buffers_mb());
    const long took = normal_request_ms(port);
    ++tries;
    if (took < 0) ++unanswered;
    slowest = std::max(slowest, took);
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  long reported = 0;
  if (!report.empty()) {
    for (auto& child : children) reported += std::max(child->report(std::chrono::seconds(30)), 0);
  }
  children.clear();
  stop = true;
  sampler.join();
  std::printf("%s\n    peak memory +%zu MB, TCP buffers +%ld MB, threads +%ld, descriptors +%ld; normal client slowest "
              "%ld ms, %d of %d not answered within 15 s%s\n",
              name.c_str(), meter.growth() / (1024 * 1024), tcp_peak - tcp_before, peak.threads - before.threads,
              peak.descriptors - before.descriptors, slowest, unanswered, tries,
              report.empty() ? "" : ("; " + report + " " + std::to_string(reported)).c_str());
  std::fflush(stdout);
}

// Until released: takes `piece` bytes of each connection every `pause`; a connection the
// server closed is opened again with `reopen` (when given).
void read_slowly(const test_support::child_as_user::link_t& link, std::vector<int> connections, size_t piece,
                 milliseconds pause, const std::function<int(size_t)>& reopen = {}) {
  std::vector<char> buffer(piece);
  for (pollfd release{link.from_test, POLLIN, 0}; poll(&release, 1, static_cast<int>(pause.count())) == 0;) {
    for (size_t i = 0; i < connections.size(); ++i) {
      if (recv(connections[i], buffer.data(), buffer.size(), MSG_DONTWAIT) != 0 || !reopen) continue;
      close(connections[i]);
      connections[i] = reopen(i);
    }
  }
  for (const int fd : connections) close(fd);
}

// `count` readers of large.bin from the loopback addresses 127.<block>.<n>.x, `per_address` on
// each, each opened again when the server closes it.
auto slow_readers(int port, int block, int count, int per_address) {
  return [=](const test_support::child_as_user::link_t& link) {
    auto open_reader = [=](size_t i) {
      const size_t address = i / static_cast<size_t>(per_address);
      return open_connection(port, "127." + std::to_string(block) + "." + std::to_string(address / 250) + "." +
                                        std::to_string(address % 250 + 1),
                             "GET /html/large.bin HTTP/1.1\r\nHost: x\r\n\r\n");
    };
    std::vector<int> readers;
    for (int i = 0; i < count; ++i) readers.push_back(open_reader(static_cast<size_t>(i)));
    link.report(0);
    read_slowly(link, readers, 1024, milliseconds(2000), open_reader);
    return 0;
  };
}

void run(int port) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 16384);
  setrlimit(RLIMIT_NOFILE, &limit);
  using attacker_t = std::function<int(const test_support::child_as_user::link_t&)>;

  std::string ranges = "bytes=0-";
  for (int i = 1; i < 100; ++i) ranges += ",0-";
  std::vector<attacker_t> range_clients;
  for (int i = 0; i < 4; ++i) {
    range_clients.push_back([=](const test_support::child_as_user::link_t& link) {
      const std::string source = "127.0.4." + std::to_string(i + 1);
      for (pollfd release{link.from_test, POLLIN, 0}; poll(&release, 1, 0) == 0;) {
        const int fd = open_connection(port, source, "GET /html/medium.bin HTTP/1.1\r\nHost: x\r\nRange: " + ranges +
                                                         "\r\nConnection: close\r\n\r\n");
        if (fd >= 0) drain(fd, milliseconds(2000));
        close(fd);
      }
      return 0;
    });
  }
  measure("4 accounts asking 100 ranges of a 3.5 MB file", port, std::chrono::seconds(10), range_clients);

  measure("one account: 17 x 64 readers of an 8 MB file, 1 KB / 2 s", port, std::chrono::seconds(10),
          {slow_readers(port, 5, 17 * 64, 64)});

  measure("another account: 64 half-sent requests from 127.0.0.1, then 1,000 more", port, std::chrono::seconds(10),
          {[=](const test_support::child_as_user::link_t& link) {
            std::vector<int> held;
            for (int i = 0; i < 1064; ++i) {
              const int fd = open_connection(port, "127.0.0.1", "GET /html/index.html HTTP/1.1\r\nHost: x\r\n");
              if (fd >= 0) held.push_back(fd);
            }
            read_slowly(link, held, 1, milliseconds(2000));
            return 0;
          }});

  std::vector<attacker_t> lan_like;
  for (int account = 0; account < 40; ++account) lan_like.push_back(slow_readers(port, 10 + account, 64, 64));
  measure("40 accounts x 64 readers of an 8 MB file, 1 KB / 2 s", port, std::chrono::seconds(10), lan_like);

  // A peer's download of 8 MiB over 2 connections, about 1 MB/s each, begun before 1,022 slow
  // readers press on the server, one per loopback address, from 16 accounts: how many of the download's
  // answers arrive whole.
  std::vector<attacker_t> against_download{[=](const test_support::child_as_user::link_t& link) {
    int connections[2];
    size_t received[2] = {0, 0};
    bool ended[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
      connections[i] = open_connection(port, "127.9.0." + std::to_string(i + 1), "GET /html/large.bin HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    while (!ended[0] || !ended[1]) {
      for (int i = 0; i < 2; ++i) {
        char piece[16 * 1024];
        pollfd entry{connections[i], POLLIN, 0};
        if (ended[i] || poll(&entry, 1, 8000) != 1) {
          ended[i] = true;
          continue;
        }
        const ssize_t got = recv(connections[i], piece, sizeof piece, 0);
        if (got <= 0) ended[i] = true;
        received[i] += static_cast<size_t>(std::max<ssize_t>(got, 0));
        if (received[i] > 8u * 1024 * 1024) ended[i] = true;
      }
      std::this_thread::sleep_for(milliseconds(15));
    }
    for (const int fd : connections) close(fd);
    link.report(int(received[0] > 8u * 1024 * 1024) + int(received[1] > 8u * 1024 * 1024));
    link.wait_for_release();
    return 0;
  }};
  for (int account = 0; account < 16; ++account) against_download.push_back(slow_readers(port, 20 + account, account < 15 ? 64 : 62, 1));
  measure("a peer's 8 MB download on 2 connections beside 1,022 slow readers of 16 accounts", port,
          std::chrono::seconds(12), against_download, "answers of the download that arrived whole:");

  // Each client sends five requests for a long path on one connection, reads what comes and
  // connects again: paths of 8 KB (past the target limit) and of 4 KB (within it).
  for (const size_t path_bytes : {8000, 4000}) {
    const std::string long_path = "/html/" + std::string(path_bytes - 6, 'p');
    std::string five_requests;
    for (int i = 0; i < 5; ++i) five_requests += "GET " + long_path + " HTTP/1.1\r\nHost: x\r\n\r\n";
    measure("one account: 1,000 clients on 17 addresses asking " + std::to_string(path_bytes / 1000) + " KB paths",
            port, std::chrono::seconds(20), {[=](const test_support::child_as_user::link_t& link) {
              std::atomic<bool> stop{false};
              std::vector<std::thread> clients;
              for (int i = 0; i < 1000; ++i) {
                clients.emplace_back([&, i] {
                  const std::string source = "127.0.6." + std::to_string(i % 17 + 1);
                  while (!stop) {
                    const int fd = open_connection(port, source, five_requests);
                    if (fd >= 0) drain(fd, milliseconds(2000));
                    close(fd);
                  }
                });
              }
              link.wait_for_release();
              stop = true;
              for (auto& client : clients) client.join();
              return 0;
            }});
  }
}

}  // namespace attacks

int main(int argc, char** argv) {
  const fs::path work = fs::temp_directory_path() / ("servers-bench-" + std::to_string(getpid()));
  const fs::path app = work / "app";
  fs::create_directories(app / "html");
  std::ofstream(app / "html/page.html") << std::string(20 * 1024, 'p');
  std::ofstream(app / "html/file.bin", std::ios::binary) << std::string(1024 * 1024, 'f');
  std::ofstream(app / "html/index.html") << "<html>index page</html>";
  std::ofstream(app / "html/medium.bin", std::ios::binary) << std::string(3500 * 1024, 'm');
  std::ofstream(app / "html/large.bin", std::ios::binary) << std::string(8 * 1024 * 1024, 'l');
  sys_util::set_app_dir_for_testing(utf8_to_wstring(app.string() + "/"));

  local_server_t server;
  std::string port = "0";
  server.start(port);
  attacks::run(server.bound_port());
  if (argc > 1 && std::string(argv[1]) == "attacks") {
    server.stop();
    fs::remove_all(work);
    return 0;
  }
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
