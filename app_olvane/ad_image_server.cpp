#include "app_olvane/ad_image_server.h"

#include <algorithm>
#include <memory>

#include "app_olvane/page_api/ad_materials.h"
#include "cpp_lib/framework/peer_log.h"
#include "cpp_lib/framework/safe_path.h"

namespace {

constexpr size_t kKeepAliveRequests = 5;

}  // namespace

void serve_ad_image(const std::filesystem::path& materials, const std::string& material,
                    const logger::log_callback_t& log, const httplib::Request& request, httplib::Response& response) {
  // Drops the "/" + material + "/" prefix, which is material.size() + 2 characters: for material
  // "spring", "/spring/a/b.png" gives "a/b.png". The min keeps substr from throwing on a path
  // shorter than the prefix, and such a path gives an empty part.
  const std::string part = request.path.substr(std::min(request.path.size(), material.size() + 2));
  const auto path = sys_util::confined_join(materials / material, part);
  if (!path) {
    response.status = 404;
    return;
  }
  // With the error_code overload, exists returns false instead of throwing, so a failed check is
  // answered as a missing image (404).
  std::error_code error;
  if (!std::filesystem::exists(*path, error)) {
    response.status = 404;
    response.set_content("Image not found", "text/plain");
    logger::log_format(log, logger::level_t::error, "can not find image:%s", zorvik::loggable(path->string()));
    return;
  }
  if (!zorvik::send_file(request, response, *path, "image/png")) {
    response.status = 500;
    response.set_content("Error reading image file", "text/plain");
  }
}

ad_image_server_t::ad_image_server_t(const logger::log_callback_t& log, task::task_pool_t* pool)
    : request_log(logger::make_peer_log_callback(log, "image server requests", pool)) {}

ad_image_server_t::~ad_image_server_t() { stop(); }

void ad_image_server_t::start(int port, const std::filesystem::path& materials, const std::string& material) {
  std::lock_guard lock(mutex);
  stop_locked();
  server = std::make_unique<zorvik::http_server_t>();
  server->route_get_under("/" + material + "/",
              [materials, material, log = request_log](const httplib::Request& request, httplib::Response& response) {
                serve_ad_image(materials, material, log, request, response);
              });
  server->set_keep_alive_max_count(kKeepAliveRequests);
  server->log_refusals(request_log);
  // A negative result means the bind failed, and start returns without a listen task.
  if (zorvik::bind_server(*server, "127.0.0.1", port) < 0) return;
  // The listener lambda holds a raw pointer to the server. stop_locked ends the listener before
  // server.reset, so the pointer is not used after the server is freed.
  zorvik::http_server_t* bound = server.get();
  listen_task = zorvik::launch_listener(*bound, [bound] { return bound->listen_after_bind() ? 0 : -1; });
}

void ad_image_server_t::stop() {
  std::lock_guard lock(mutex);
  stop_locked();
}

void ad_image_server_t::stop_locked() {
  if (!server) return;
  zorvik::stop_listener(*server, listen_task);
  listen_task = {};
  server.reset();
}
