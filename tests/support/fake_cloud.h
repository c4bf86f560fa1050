/*
 * Runs an httplib SSLServer with the test PKI's server certificate on a free port of `address`,
 * serving every GET and POST from one handler on its own thread. Under the mutex it shares with
 * answer() and received(), the handler first records the request. It then replies with the answer
 * filed under the request's exact path, or with 404 and no body when none is filed. Tests file
 * answers before the code under test calls, read received() afterwards and build URLs with
 * origin(), which carries the bound port.
 */
#pragma once
// A stand-in for the cloud service: an HTTPS server on 127.0.0.1 that records the
// requests it gets and answers each path as the test says.
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "tests/support/test_pki.h"

namespace test_support {

struct recorded_request {
  std::string method;
  std::string path;
  std::string ticket;
  std::string content_type;
  std::string body;
};

struct canned_answer {
  canned_answer(int status = 200, std::string body = "", std::string location = "")
      : status(status), body(std::move(body)), location(std::move(location)) {}
  int status;
  std::string body;
  std::string location;  // sent as Location when set
};

class fake_cloud {
 public:
  // Listens on `address` ("127.0.0.1" or "::1").
  explicit fake_cloud(const test_support::test_pki& pki, const std::string& address = "127.0.0.1")
      : server(pki.server_cert().c_str(), pki.server_key().c_str()) {
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      // Every request is recorded, whether answered or not.
      requests.push_back(
          {req.method, req.path, req.get_header_value("ticket"), req.get_header_value("Content-Type"), req.body});
      auto found = answers.find(req.path);
      if (found == answers.end()) {
        res.status = 404;
        return;
      }
      res.status = found->second.status;
      if (!found->second.location.empty()) res.set_header("Location", found->second.location);
      res.set_content(found->second.body, "application/json");
    };
    server.Post(".*", handler);
    server.Get(".*", handler);
    // Binding before the thread starts means `port` is known once the constructor returns, and the
    // spin that follows keeps requests from arriving before the server listens.
    port = server.bind_to_any_port(address);
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
  }
  ~fake_cloud() {
    // stop() makes listen_after_bind return, so the join can finish.
    server.stop();
    thread.join();
  }

  void answer(const std::string& path, canned_answer reply) {
    std::lock_guard lock(mutex);
    answers[path] = std::move(reply);
  }
  std::vector<recorded_request> received() {
    std::lock_guard lock(mutex);
    return requests;
  }
  std::string origin(const std::string& host = "127.0.0.1", const std::string& scheme = "https") const {
    return scheme + "://" + host + ":" + std::to_string(port);
  }

 private:
  httplib::SSLServer server;
  int port = 0;
  std::thread thread;
  std::mutex mutex;
  std::map<std::string, canned_answer> answers;
  std::vector<recorded_request> requests;
};

}  // namespace test_support
