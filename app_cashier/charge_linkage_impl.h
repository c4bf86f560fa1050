#pragma once
// The charge-linkage server's state and route handlers, behind charge_linkage_t.

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include <httplib.h>
#include <json/json.h>

#include "app_cashier/charge_linkage.h"
#include "app_shared/cloud_client.h"
#include "app_shared/http_listener/http_listener.h"
#include "cpp_lib/framework/logger.h"
#include "cpp_lib/framework/task_pool.h"

namespace zorvik {

struct charge_linkage_t::impl {
  explicit impl(int port);
  ~impl();
  impl(const impl&) = delete;
  impl& operator=(const impl&) = delete;

  bool start();
  // Ends the relays under way, closes the listener, waits for the listen task and stops the pool.
  void stop();

  // The page's sign-in: later requests are made in this staff member's name.
  void set_staff_ticket(const std::string& id, const std::string& ticket);
  // Where 2028 goes; until it is set no message is sent.
  void set_main_window(HWND window);
  int bound_port() const { return listening_port.load(); }

  void begin_handover(const httplib::Request& req, httplib::Response& res);
  void finish_handover(const httplib::Request& req, httplib::Response& res);
  void cancel_handover(const httplib::Request& req, httplib::Response& res);
  void process_orders(const httplib::Request& req, httplib::Response& res);
  int listen();

  logger::logger_t logger;
  logger::log_callback_t log;
  std::unique_ptr<logger::sink::per_day_file_t> log_file;
  task::task_pool_t tasks;
  // The lines requests cause: any local process can send them at will.
  logger::log_callback_t request_log;
  std::shared_mutex mutex;
  std::string staff_id;
  std::string ticket;
  std::future<int> listen_task;
  http_server_t server;

private:
  // The ticket when someone is signed in; otherwise answers 503 and logs.
  bool signed_in_ticket(const char* route, httplib::Response& res, std::string& ticket_out);
  // POSTs to the cloud in the staff member's name; the answer's body when the cloud
  // answered 200, otherwise nothing (the reply is made and logged).
  std::optional<std::string> relay(const char* route, const char* cloud_path, const std::string& ticket_text,
                                   const std::string& body, httplib::Response& res);
  // Tells the main window, replies 200 with body and "err" "成功", logs the success.
  void succeed(const char* route, WPARAM message, httplib::Response& res,
               Json::Value body = Json::Value(Json::objectValue));
  void notify_main_window(WPARAM route);

  const int port;
  const cloud_settings_t cloud;
  std::atomic<HWND> main_window{nullptr};
  std::atomic<int> listening_port{0};
  std::atomic<int> bind_error{0};  // errno of a failed bind
  std::mutex lifecycle_mutex;
  bool stopped = false;
  outbound::stop_t relays;  // requested by stop()
};

}  // namespace zorvik
