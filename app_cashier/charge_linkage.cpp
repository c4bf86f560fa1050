/*
 * Runs a loopback HTTP server whose four POST routes are the billing program's way in: begin,
 * finish and cancel of a hand-over are each relayed to a cloud path under the signed-in staff
 * member's ticket, while process_orders only notifies. Each handler first copies the ticket under
 * the shared lock, answering 503 when there is none. It then calls relay(), which itself answers
 * 504 or 500 when the cloud cannot be reached or does not answer 200. It ends in succeed(), which
 * sends WM_CHARGE_LINKAGE to the main window before answering 200. start() and stop() share
 * lifecycle_mutex and the stopped flag, so a stopped object never starts again. charge_linkage_t
 * forwards every call to its impl.
 */
#include "app_cashier/charge_linkage.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include <json/json.h>

#include "app_cashier/charge_linkage_impl.h"
#include "app_shared/http_listener/http_listener.h"
#include "cpp_lib/framework/masked.h"
#include "cpp_lib/framework/peer_log.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/page_api/common/api_reply.h"

namespace zorvik {
namespace {

// Texts put in each reply's "err" member; kSuccess goes only with the 200 replies made by
// succeed().
constexpr const char* kNotSignedIn = "收银台尚未登录";
constexpr const char* kBadInput = "输入参数错误";
constexpr const char* kCloudUnreachable = "访问中心接口失败";
constexpr const char* kCloudFailed = "业务处理失败";
constexpr const char* kUnknownStatus = "异常的业务错误码";
constexpr const char* kSuccess = "成功";

// Cloud paths of the three relayed routes; process_orders has none and never calls the cloud.
constexpr const char* kBeginPath = "/1001/api/v1/backend/jifei/handover";
constexpr const char* kFinishPath = "/1001/api/v1/backend/jifei/post_handover";
constexpr const char* kCancelPath = "/1001/api/v1/backend/jifei/cancel_handover";

// Larger request bodies are answered 413 before any route runs.
constexpr size_t kMaxRequestBody = 1024 * 1024;

// The wParam sent with WM_CHARGE_LINKAGE for each route; the main window hands it on unchanged as
// the page's "value".
enum route_message : WPARAM { begin_message = 1, finish_message = 2, cancel_message = 3, orders_message = 4 };

// One line of compact JSON followed by a line break.
std::string json_line(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  return Json::writeString(writer, value) + "\n";
}

const Json::Value& member(const Json::Value& object, const char* name) {
  // A missing name or a non-object input both give this shared null, so lookups can be chained, as
  // in member(member(answer, "data"), name), without checks in between; find never adds a member.
  static const Json::Value null_value;
  if (!object.isObject()) return null_value;
  const Json::Value* found = object.find(name, name + std::char_traits<char>::length(name));
  return found ? *found : null_value;
}

// Sets "err" on the given body, overwriting any "err" it already has. With the default body,
// reply(res, 503, kNotSignedIn) sends {"err":...} with status 503.
void reply(httplib::Response& res, int status, const char* err,
           Json::Value body = Json::Value(Json::objectValue)) {
  body["err"] = err;
  res.status = status;
  res.set_content(json_line(body), "application/json");
}

// The result is used as a log format. route_line("begin_handover", "failed for visit idc,
// code=%d.") gives "begin_handover interface failed for visit idc, code=%d.", and relay passes the
// status for the %d.
std::string route_line(const char* route, const char* what) { return std::string(route) + " interface " + what; }

// The reply members of a finished hand-over taken from the cloud's answer.
Json::Value handover_summary(const Json::Value& answer) {
  // Always has all eight keys plus status 200; a missing "data", or a missing member of it, is
  // copied as null.
  Json::Value summary(Json::objectValue);
  summary["status"] = 200;
  const Json::Value& data = member(answer, "data");
  for (const char* name : {"stock_list", "sales_list", "ignore_stock", "total_sales_money", "total_refund_money",
                           "total_money", "total_deliver_num", "total_refund_num"}) {
    summary[name] = member(data, name);
  }
  return summary;
}

// The counts of unsettled orders that keep the hand-over from starting.
Json::Value unsettled_orders(const Json::Value& answer) {
  // For example, msg_list {"unpaid":[a,b],"paid":"x"} gives unpaid 2, paying 0 and paid 0, because
  // a value that is neither an array nor an object counts as 0.
  Json::Value counts(Json::objectValue);
  counts["status"] = 50002;
  const Json::Value& lists = member(answer, "msg_list");
  for (const char* name : {"unpaid", "paying", "paid"}) {
    const Json::Value& list = member(lists, name);
    counts[name] = (list.isArray() || list.isObject()) ? list.size() : 0u;
  }
  return counts;
}

// The cloud's "status" read as an integer: 0 when missing, a boolean as 0 or 1, nothing
// when it is no number.
std::optional<int> cloud_status(const Json::Value& answer) {
  const Json::Value& status = member(answer, "status");
  if (status.isNull()) return 0;
  // isConvertibleTo refuses numbers outside the int range, so a status of 3e10 gives nullopt
  // rather than a wrapped value.
  if (!(status.isNumeric() || status.isBool()) || !status.isConvertibleTo(Json::intValue)) return std::nullopt;
  return status.asInt();
}

}  // namespace

charge_linkage_t::impl::impl(int port)
    : log(logger::make_log_callback(logger)),
      tasks(log),
      request_log(logger::make_peer_log_callback(log, "charge linkage requests", &tasks)),
      port(port),
      cloud(read_cloud_settings()) {
  // log_file is declared before tasks, so it is made here in the body, once tasks exists, rather
  // than in the initializer list.
  log_file = std::make_unique<logger::sink::per_day_file_t>(logger, tasks, "charge_linkage");
  logger::log_format(log, logger::level_t::info, "charge linkage initialize.");
}

charge_linkage_t::impl::~impl() { stop(); }

bool charge_linkage_t::impl::start() {
  std::lock_guard lock(lifecycle_mutex);
  // A second call, or any call after stop(), returns true and does nothing; a valid listen_task
  // marks a start that has already been made.
  if (stopped || listen_task.valid()) return true;
  tasks.start();
  server.set_payload_max_length(kMaxRequestBody);
  server.take_request_bodies();
  server.log_refusals(request_log);
  // The guard runs before the routes: Unhandled lets the request go on to its route, and Handled
  // ends it with the 403.
  server.set_guard([this](const httplib::Request& req, httplib::Response& res) {
    // Web pages announce themselves with Origin; the billing program sends none.
    if (!req.has_header("Origin")) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    logger::log_format(request_log, logger::level_t::error, "refused %s from origin %s.", loggable(req.path),
                       loggable(req.get_header_value("Origin")));
    return httplib::Server::HandlerResponse::Handled;
  });
  server.route_post("/begin_handover", [this](const auto& req, auto& res) { begin_handover(req, res); });
  server.route_post("/finish_handover", [this](const auto& req, auto& res) { finish_handover(req, res); });
  server.route_post("/cancel_handover", [this](const auto& req, auto& res) { cancel_handover(req, res); });
  server.route_post("/process_orders", [this](const auto& req, auto& res) { process_orders(req, res); });
  // listen() runs under launch_listener. The check below reads the port and the errno that
  // listen() stores, and reports a failure whenever the port is still 0 at this point.
  listen_task = launch_listener(server, [this] { return listen(); });
  if (listening_port.load() > 0) {
    logger::log_format(log, logger::level_t::info, "charge linkage server start.");
  } else {
    logger::log_format(log, logger::level_t::error,
                       "charge linkage server not started: 127.0.0.1:%d cannot be bound (%s); the billing program "
                       "cannot reach the console.",
                       port, std::strerror(bind_error.load()));
  }
  // Returns true even when the bind failed; bound_port() staying 0 is what shows the failure.
  return true;
}

int charge_linkage_t::impl::listen() {
  // A negative result is a failed bind. Otherwise it is the bound port, which with port 0 is the
  // one that was chosen and which bound_port() then reports.
  const int bound = bind_server(server, "127.0.0.1", port);
  if (bound < 0) {
    // errno is saved before any other call can change it; start() prints it with strerror.
    bind_error = errno;
    return bound;
  }
  listening_port = bound;
  // The value that ends up in listen_task: 0 when the listen loop returns true, -1 otherwise.
  return server.listen_after_bind() ? 0 : -1;
}

void charge_linkage_t::impl::stop() {
  std::lock_guard lock(lifecycle_mutex);
  // The destructor calls stop() again after an explicit stop, so the flag makes every later call
  // return at once; it also blocks any later start().
  if (stopped) return;
  stopped = true;
  // Requested before the listener closes, while handlers may still be inside post_to_cloud, which
  // was given &relays.
  relays.request();
  // The server never started, so its pool was never started either: there is nothing to close and
  // tasks.stop() is skipped.
  if (!listen_task.valid()) return;
  stop_listener(server, listen_task);
  tasks.stop();
  logger::log_format(log, logger::level_t::info, "charge linkage server stop.");
}

void charge_linkage_t::impl::set_staff_ticket(const std::string& id, const std::string& new_ticket) {
  // Exclusive lock; signed_in_ticket reads under the shared lock, so a request sees either the
  // whole old ticket or the whole new one.
  std::unique_lock lock(mutex);
  staff_id = id;
  ticket = new_ticket;
  logger::log_format(log, logger::level_t::info, "charge linkage set staff id=%s, ticket=%s.", id, logger::masked(new_ticket));
}

// Atomic store with no lock; notify_main_window loads it on the server's threads.
void charge_linkage_t::impl::set_main_window(HWND window) { main_window = window; }

bool charge_linkage_t::impl::signed_in_ticket(const char* route, httplib::Response& res, std::string& ticket_out) {
  {
    std::shared_lock lock(mutex);
    // The ticket is copied out so the relay can use it after the lock is released.
    ticket_out = ticket;
  }
  // An empty ticket counts as signed out, including after set_staff_ticket was called with an
  // empty ticket.
  if (!ticket_out.empty()) return true;
  reply(res, 503, kNotSignedIn);
  logger::log_format(request_log, logger::level_t::error, route_line(route, "failed for no login.").c_str());
  return false;
}

std::optional<std::string> charge_linkage_t::impl::relay(const char* route, const char* cloud_path,
                                                         const std::string& ticket_text, const std::string& body,
                                                         httplib::Response& res) {
  const auto request = cloud_request(cloud, cloud_path, {{"ticket", ticket_text}}, body);
  // &relays is what lets stop() reach this post while it is under way.
  auto answer = post_to_cloud(cloud, request, &relays);
  // No answer at all is answered 504, and its cause is logged as well.
  if (!answer) {
    reply(res, 504, kCloudUnreachable);
    logger::log_format(request_log, logger::level_t::error, route_line(route, "failed for visit idc.").c_str());
    log_cloud_cause(request_log, logger::level_t::error, cloud, request, answer);
    return std::nullopt;
  }
  // Any HTTP status other than 200 is answered 500 without reading the body.
  if (answer.status != 200) {
    reply(res, 500, kCloudFailed);
    logger::log_format(request_log, logger::level_t::error, route_line(route, "failed for visit idc, code=%d.").c_str(),
               answer.status);
    return std::nullopt;
  }
  return std::move(answer.body);
}

void charge_linkage_t::impl::notify_main_window(WPARAM route) {
  HWND window = main_window.load();
  if (!window) {
    logger::log_format(request_log, logger::level_t::warning, "no main window for charge linkage message %d.", static_cast<int>(route));
    return;
  }
  // SendMessageW waits until the window procedure has handled the message, so this server thread
  // blocks for that long.
  SendMessageW(window, WM_CHARGE_LINKAGE, route, 0);
}

void charge_linkage_t::impl::succeed(const char* route, WPARAM message, httplib::Response& res, Json::Value body) {
  // Notify first, then reply: the billing program gets its 200 only after the main window has
  // handled the message.
  notify_main_window(message);
  reply(res, 200, kSuccess, std::move(body));
  logger::log_format(request_log, logger::level_t::info, route_line(route, "execute success.").c_str());
}

void charge_linkage_t::impl::begin_handover(const httplib::Request&, httplib::Response& res) {
  const char* route = "begin_handover";
  std::string ticket_text;
  if (!signed_in_ticket(route, res, ticket_text)) return;
  auto body = relay(route, kBeginPath, ticket_text, "", res);
  if (!body) return;
  // parse_json gives nothing for malformed text, which falls into the 500 below.
  auto answer = parse_json(*body);
  // "null" reads as an object without members (status 0); other non-objects are refused.
  std::optional<int> status =
      answer && (answer->isObject() || answer->isNull()) ? cloud_status(*answer) : std::nullopt;
  if (!status) {
    reply(res, 500, kCloudFailed);
    logger::log_format(request_log, logger::level_t::error, "begin_handover interface failed for parse idc resonse.");
    return;
  }
  // Both cloud statuses end in a 200 with begin_message, and the body's "status" tells them apart.
  // For example, cloud status 50002 with two unpaid orders gives
  // {"status":50002,"unpaid":2,"paying":0,"paid":0,"err":...}.
  if (*status == 200) return succeed(route, begin_message, res, handover_summary(*answer));
  if (*status == 50002) return succeed(route, begin_message, res, unsettled_orders(*answer));
  // Any other status is answered 500, including a missing one, which reads as 0.
  reply(res, 500, kUnknownStatus);
  logger::log_format(request_log, logger::level_t::error, "begin_handover interface failed for unknown idc status, status=%d.",
             *status);
}

void charge_linkage_t::impl::finish_handover(const httplib::Request& req, httplib::Response& res) {
  const char* route = "finish_handover";
  std::string ticket_text;
  if (!signed_in_ticket(route, res, ticket_text)) return;
  Json::Value cloud_body(Json::objectValue);
  if (req.body.empty()) {
    // An empty request body sends an empty actual_stock list.
    cloud_body["actual_stock"] = Json::Value(Json::arrayValue);
  } else {
    auto request = parse_json(req.body);
    // A body of "null" is accepted and, having no members, sends actual_stock as null.
    if (!request || !(request->isObject() || request->isNull())) {
      reply(res, 400, kBadInput);
      logger::log_format(request_log, logger::level_t::error, "finish_handover interface failed for input param.");
      return;
    }
    // Only actual_stock is taken from the request; every other member of the cloud body is fixed
    // here.
    cloud_body["actual_stock"] = member(*request, "actual_stock");
  }
  cloud_body["remain_money"] = 0;
  cloud_body["remark"] = "云计费联动交班";
  cloud_body["stock_remark"] = "云计费联动盘点";
  // The cloud's answer body is not read; a 200 from the cloud is enough.
  if (!relay(route, kFinishPath, ticket_text, json_line(cloud_body), res)) return;
  succeed(route, finish_message, res);
}

void charge_linkage_t::impl::cancel_handover(const httplib::Request&, httplib::Response& res) {
  const char* route = "cancel_handover";
  std::string ticket_text;
  if (!signed_in_ticket(route, res, ticket_text)) return;
  if (!relay(route, kCancelPath, ticket_text, "", res)) return;
  succeed(route, cancel_message, res);
}

void charge_linkage_t::impl::process_orders(const httplib::Request&, httplib::Response& res) {
  const char* route = "process_orders";
  std::string ticket_text;
  if (!signed_in_ticket(route, res, ticket_text)) return;
  // With a ticket present, this only notifies the main window with orders_message and answers 200.
  succeed(route, orders_message, res);
}

// ~impl calls stop(), so destroying a started object also shuts its server down.
charge_linkage_t::charge_linkage_t(int port) : state_(std::make_unique<impl>(port)) {}
charge_linkage_t::~charge_linkage_t() = default;
bool charge_linkage_t::start() { return state_->start(); }
void charge_linkage_t::stop() { state_->stop(); }
void charge_linkage_t::set_staff_ticket(const std::string& id, const std::string& ticket) {
  state_->set_staff_ticket(id, ticket);
}
void charge_linkage_t::set_main_window(HWND window) { state_->set_main_window(window); }
int charge_linkage_t::bound_port() const { return state_->bound_port(); }

}  // namespace zorvik
