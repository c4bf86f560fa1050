#pragma once
// Connections that keep a local server busy the way a careless or hostile peer does: idle
// ones that never send a byte, and trickling ones that send a request header one byte every
// 2 s. Raises the open-file limit while they exist when it is too low for them.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/raw_http.h"

namespace test_support {

class held_connections {
 public:
  held_connections(int port, int idle_count, int trickling_count) {
    getrlimit(RLIMIT_NOFILE, &saved_limit);
    rlimit raised = saved_limit;
    raised.rlim_cur = std::max<rlim_t>(saved_limit.rlim_cur, std::min<rlim_t>(saved_limit.rlim_max, 8192));
    setrlimit(RLIMIT_NOFILE, &raised);
    for (int i = 0; i < idle_count; ++i) idle.push_back(std::make_unique<cashier_test::raw_connection>(port));
    for (int i = 0; i < trickling_count; ++i) {
      trickling.push_back(std::make_unique<cashier_test::raw_connection>(port));
    }
    trickle = std::thread([this] { send_slowly(); });
  }
  ~held_connections() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    stop.notify_all();
    trickle.join();
    idle.clear();
    trickling.clear();
    setrlimit(RLIMIT_NOFILE, &saved_limit);
  }
  held_connections(const held_connections&) = delete;
  held_connections& operator=(const held_connections&) = delete;

  bool all_connected() const {
    auto connected = [](const auto& c) { return c->connected; };
    return std::all_of(idle.begin(), idle.end(), connected) && std::all_of(trickling.begin(), trickling.end(), connected);
  }

  // True when the server has closed every trickling connection within `limit`.
  bool trickling_closed_within(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (const auto& connection : trickling) {
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{connection->descriptor(), POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(left.count())) != 1) return false;
        char byte;
        if (recv(connection->descriptor(), &byte, 1, 0) <= 0) break;  // closed or reset
      }
    }
    return true;
  }

 private:
  void send_slowly() {
    const std::string header = "GET /html/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(200, 'z');
    std::unique_lock lock(mutex);
    for (size_t at = 0; !stopping; at = (at + 1) % header.size()) {
      for (const auto& connection : trickling) connection->send_text(header.substr(at, 1));
      stop.wait_for(lock, std::chrono::seconds(2), [this] { return stopping; });
    }
  }

  rlimit saved_limit{};
  std::vector<std::unique_ptr<cashier_test::raw_connection>> idle;
  std::vector<std::unique_ptr<cashier_test::raw_connection>> trickling;
  std::mutex mutex;
  std::condition_variable stop;
  bool stopping = false;
  std::thread trickle;
};

// Holds 500 idle and 8 trickling connections to the server on `port` while a normal client
// tries `served` (a request that is true when answered as it should be) three times, 2 s
// apart: every try succeeds at once, and the trickling connections are cut off within 10 s.
inline void expect_served_while_held(int port, const std::function<bool()>& served) {
  held_connections held(port, 500, 8);
  ASSERT_TRUE(held.all_connected());
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(served()) << "round " << round;
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  EXPECT_TRUE(held.trickling_closed_within(std::chrono::seconds(10))) << "a header that trickles in is cut off";
}

}  // namespace test_support
