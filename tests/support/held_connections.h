#pragma once
// Connections that keep a local server busy the way a careless or hostile peer does: idle
// ones that never send a byte, and trickling ones that send a request header one byte every
// 2 s. Raises the open-file limit while they exist when it is too low for them.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/other_user.h"
#include "tests/support/raw_http.h"
#include "tests/support/wait_until.h"

namespace test_support {

class held_connections {
 public:
  // Connections from the loopback addresses `sources`, taken in turn.
  held_connections(int port, int idle_count, int trickling_count,
                   const std::vector<std::string>& sources = {"127.0.0.1"}) {
    getrlimit(RLIMIT_NOFILE, &saved_limit);
    rlimit raised = saved_limit;
    raised.rlim_cur = std::max<rlim_t>(saved_limit.rlim_cur, std::min<rlim_t>(saved_limit.rlim_max, 8192));
    setrlimit(RLIMIT_NOFILE, &raised);
    auto source = [&](int i) { return sources[static_cast<size_t>(i) % sources.size()].c_str(); };
    for (int i = 0; i < idle_count; ++i) idle.push_back(std::make_unique<cashier_test::raw_connection>(port, source(i)));
    for (int i = 0; i < trickling_count; ++i) {
      trickling.push_back(std::make_unique<cashier_test::raw_connection>(port, source(i)));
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

// Holds 500 idle and 8 trickling connections from `sources` (taken in turn) to the server on
// `port` while a normal client tries `served` (a request that is true when answered as it
// should be within the time it is given) three times, 2 s apart: every try succeeds at once,
// and the trickling connections are cut off within 10 s. Spread over enough addresses, no
// address reaches a server's limit per address, so that the cut-off shows the header time-out.
// "At once" is a few seconds of this build (time_scale.h): a client that waits behind the held
// connections waits for their time-outs, many times longer.
inline void expect_served_while_held(int port, const std::function<bool(std::chrono::milliseconds)>& served,
                                     const std::vector<std::string>& sources = {"127.0.0.1"}) {
  held_connections held(port, 500, 8, sources);
  ASSERT_TRUE(held.all_connected());
  const auto at_once = scaled(std::chrono::seconds(3));
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(served(at_once)) << "round " << round;
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  EXPECT_TRUE(held.trickling_closed_within(std::chrono::seconds(10))) << "a header that trickles in is cut off";
}

// `count` idle connections from the loopback address `source` to the server on `port`, kept
// open by a thread of their own: each one the server closes is opened again within 20 ms.
class connection_flood {
 public:
  connection_flood(int port, size_t count, const char* source) : port(port), source(source) {
    getrlimit(RLIMIT_NOFILE, &saved_limit);
    rlimit raised = saved_limit;
    raised.rlim_cur = std::max<rlim_t>(saved_limit.rlim_cur, std::min<rlim_t>(saved_limit.rlim_max, 8192));
    setrlimit(RLIMIT_NOFILE, &raised);
    for (size_t i = 0; i < count; ++i) connections.push_back(std::make_unique<cashier_test::raw_connection>(port, source));
    reopener = std::thread([this] { reopen_closed(); });
  }
  ~connection_flood() {
    stopping = true;
    reopener.join();
    connections.clear();
    setrlimit(RLIMIT_NOFILE, &saved_limit);
  }
  connection_flood(const connection_flood&) = delete;
  connection_flood& operator=(const connection_flood&) = delete;

  // Connections opened again after the server closed them.
  size_t reopened() const { return reopen_count; }

 private:
  void reopen_closed() {
    std::vector<pollfd> entries(connections.size());
    while (!stopping) {
      for (size_t i = 0; i < connections.size(); ++i) entries[i] = {connections[i]->descriptor(), POLLIN, 0};
      if (poll(entries.data(), entries.size(), 100) <= 0) continue;
      for (size_t i = 0; i < connections.size(); ++i) {
        if (!(entries[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char scrap[512];
        if (recv(entries[i].fd, scrap, sizeof scrap, MSG_DONTWAIT) > 0) continue;
        connections[i] = std::make_unique<cashier_test::raw_connection>(port, source);
        ++reopen_count;
      }
      // A breath between rounds, so that the flood leaves the tests that run beside it a share
      // of the processor.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  const int port;
  const char* const source;
  rlimit saved_limit{};
  std::vector<std::unique_ptr<cashier_test::raw_connection>> connections;
  std::atomic<bool> stopping{false};
  std::atomic<size_t> reopen_count{0};
  std::thread reopener;
};

// While 1,100 connections from `flood_source` (opened again as the server closes them) press
// on the server on `port`, a normal client from 127.0.0.1 tries `served` (true when answered
// as it should be) six times over 12 s, past the keep-alive time-out: each try is answered
// within a second. The tries begin once the server has closed as many connections as the
// flood holds (the flood is in full swing, past the server's first start of its workers).
inline void expect_served_during_flood(int port, const char* flood_source, const std::function<bool()>& served) {
  connection_flood flood(port, 1100, flood_source);
  ASSERT_TRUE(wait_until([&] { return flood.reopened() >= 1100; })) << "the server takes on the flood";
  for (int round = 0; round < 6; ++round) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(served()) << "round " << round;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(took.count(), 1000) << "round " << round;
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
}

// Another local account holds 64 half-sent requests to the server on `port`, each from a loopback
// address of its own: its next connection is answered 503 and closed, while `served` (a request
// of this process's account, true when answered as it should be) is answered. Needs root.
inline void expect_other_account_limited_and_own_served(int port, const std::function<bool()>& served) {
  child_as_user holder(other_user, [&](const auto& link) {
    std::vector<std::unique_ptr<cashier_test::raw_connection>> held;
    for (int i = 0; i < 64; ++i) {
      const std::string source = "127.3." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
      held.push_back(std::make_unique<cashier_test::raw_connection>(port, source.c_str()));
      held.back()->send_text("POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    }
    cashier_test::raw_connection one_more(port, "127.3.9.9");
    const std::string answer = one_more.read_text(5000);
    link.report(cashier_test::status_of(answer) == 503 && one_more.peer_closed ? 0 : 1);
    link.wait_for_release();
    return 0;
  });
  EXPECT_EQ(holder.report(), 0) << "the account's 65th connection is answered 503 and closed";
  for (int round = 0; round < 3; ++round) EXPECT_TRUE(served()) << "round " << round;
  EXPECT_EQ(holder.finish(), 0);
}

}  // namespace test_support
