#pragma once
// The café server's speech-to-text service, stood in for on <host>:5000: it keeps every upload's
// multipart items and answers with the status and body a test sets.
#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class fake_speech_service {
 public:
  static constexpr int port = 5000;

  explicit fake_speech_service(const std::string& host = "127.0.0.1") {
    server_.Post("/transcribe", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      std::vector<httplib::MultipartFormData> items;
      for (const auto& [name, item] : request.files) items.push_back(item);
      uploads_.push_back(items);
      response.status = status_;
      response.set_content(body_, "application/json");
    });
    bound_ = server_.bind_to_port(host, port);
    if (bound_) thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (bound_ && !server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~fake_speech_service() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  fake_speech_service(const fake_speech_service&) = delete;
  fake_speech_service& operator=(const fake_speech_service&) = delete;

  bool listening() const { return bound_; }
  void answer(int status, const std::string& body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = body;
  }
  // Each upload's multipart items, in arrival order.
  std::vector<std::vector<httplib::MultipartFormData>> uploads() const {
    std::lock_guard lock(mutex_);
    return uploads_;
  }

 private:
  httplib::Server server_;
  bool bound_ = false;
  std::thread thread_;
  mutable std::mutex mutex_;
  int status_ = 200;
  std::string body_ = R"({"text":"recognised"})";
  std::vector<std::vector<httplib::MultipartFormData>> uploads_;
};

}  // namespace test_support
