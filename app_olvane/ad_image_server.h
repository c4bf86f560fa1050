#pragma once
// The loopback HTTP server that hands the current advertising material's pictures to the pages.
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include <httplib.h>

#include "app_shared/http_listener/http_listener.h"
#include "cpp_lib/framework/logger.h"

// Answers a request for a file of `material` under `materials` (its path "/" + material + "/"
// + the file's path inside the material's folder): the file's bytes as
// "image/png"; 404 when the path leaves the material's folder or names nothing (logged);
// 500 when it names no readable file.
void serve_ad_image(const std::filesystem::path& materials, const std::string& material,
                    const logger::log_callback_t& log, const httplib::Request& request, httplib::Response& response);

namespace task {
class task_pool_t;
}

class ad_image_server_t {
 public:
  // Logs what requests cause through `log`, as lines a peer can cause at will (a flood's count
  // written on `pool` when given).
  explicit ad_image_server_t(const logger::log_callback_t& log, task::task_pool_t* pool = nullptr);
  ~ad_image_server_t();
  ad_image_server_t(const ad_image_server_t&) = delete;
  ad_image_server_t& operator=(const ad_image_server_t&) = delete;

  // Replaces the running server by one for `material` of `materials` on 127.0.0.1:`port`;
  // returns once it listens or its bind failed.
  void start(int port, const std::filesystem::path& materials, const std::string& material);
  // Ends the running server and waits for its listen task.
  void stop();

 private:
  void stop_locked();

  const logger::log_callback_t request_log;
  std::mutex mutex;
  std::unique_ptr<zorvik::http_server_t> server;
  std::future<int> listen_task;
};
