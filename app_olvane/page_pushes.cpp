/*
 * Builds the items pushed into the main page's local storage and asks the café server whether the
 * PC should show another computer name. local_storage_items only copies fields into a fixed order.
 * query_chadapter_host sends a JSON POST through outbound::exchange with a short deadline and a
 * size cap on the answer. It then hands the body to read_chadapter_answer, which decides whether
 * the answer names a host. Every failure is logged and ends in std::nullopt, and no state is kept
 * between calls.
 */
#include "app_olvane/page_pushes.h"

#include "cpp_lib/framework/constants.h"
#include "cpp_lib/framework/masked.h"
#include "cpp_lib/framework/outbound_http.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "cpp_lib/page_api/common/page_push.h"
#include "cpp_lib/page_api/common/system_info.h"
#include "platform/win/messages.h"
#include "platform/win/monitors.h"

namespace zorvik {

namespace {

// read_chadapter_answer reads data.host only when data.chadapter_type equals this value.
constexpr int chadapter_type_with_host = 6;

// Answers are read as UTF-8, other bytes becoming U+FFFD: a host name holding one was in
// another encoding and is no usable name.
bool is_usable_host(const Json::Value& value) {
  return value.isString() && value.asString().find("\xEF\xBF\xBD") == std::string::npos;
}

}  // namespace

std::string make_api_base_url(const std::string& server_ip) {
  return "http://" + outbound::url_host(server_ip) + ":16520";
}

local_storage_items_t local_storage_items(const olvane_init_info_t& info) {
  // channel is "1" or "0", and resolution joins the work-area width and height with an underscore:
  // 1920 and 1040 give "1920_1040".
  local_storage_items_t items = {
      {"mac", info.mac},
      {"ip", info.ip},
      {"http_port", info.local_port},
      {"gm_http_port", info.gm_port},
      {"computer_name", info.computer_name},
      {"channel", info.partner_channel ? "1" : "0"},
      {"version", info.version},
      {"resolution", std::to_string(info.work_area_width) + "_" + std::to_string(info.work_area_height)},
  };
  if (!info.partner_channel) {
    // The six café items are appended after the eight local ones, so the partner channel pushes 8
    // items and the café build 14.
    items.insert(items.end(), {{"bar_ip", info.server_ip},
                               {"bar_port", info.http_port},
                               {"api_port", info.api_port},
                               {"bar_id", info.bar_id},
                               {"bar_name", info.bar_name},
                               {"app_ver", info.app_version}});
  }
  return items;
}

chadapter_answer_t read_chadapter_answer(const std::string& body) {
  const auto answer = parse_json_object(body);
  // A body that gives no JSON object yields the default answer: not readable, no host.
  if (!answer) return {};
  const Json::Value& data = (*answer)["data"];
  // A missing or non-object "data" still counts as readable, but it names no host.
  if (!data.isObject()) return {true, std::nullopt};
  const Json::Value& type = data["chadapter_type"];
  // isNumeric accepts both integers and doubles, so 6 and 6.0 pass while the string "6" does not.
  // Any other number is readable but names nothing.
  if (!type.isNumeric() || type.asDouble() != chadapter_type_with_host) return {true, std::nullopt};
  const Json::Value& host = data["host"];
  // Type 6 with a host that is not text, or that holds U+FFFD, yields the default unreadable
  // answer. query_chadapter_host then logs it as a parse cause.
  if (!is_usable_host(host)) return {};
  return {true, host.asString()};
}

std::optional<std::string> query_chadapter_host(const logger::log_callback_t& log, const std::string& base_url,
                                                const std::string& host, const std::string& ip,
                                                outbound::stop_t& stop) {
  Json::Value body(Json::objectValue);
  body["host"] = host;
  body["ip"] = ip;
  outbound::request_t request;
  request.method = "POST";
  request.url = base_url + "/get_chadapter_info";
  request.body = write_compact_json(body);
  request.content_type = "application/json";
  request.redirects = outbound::redirects_t::any_origin;
  // The deadline and max_chadapter_answer bound the wait and the body this call accepts, and
  // `stop` is passed on to the exchange.
  const auto result = outbound::exchange(request, {outbound::short_call_deadline, max_chadapter_answer}, &stop);
  // A failed exchange logs one summary line and then the cause taken from the result.
  if (!result) {
    logger::log_format(log, logger::level_t::error, "get chadapter info failed.");
    outbound::log_cause(log, logger::level_t::error, request, outbound::cause_of(result));
    return std::nullopt;
  }
  // Only status 200 is read further: a 404, for example, logs "get chadapter info failed:404." and
  // names nothing.
  if (result.status != 200) {
    logger::log_format(log, logger::level_t::error, "get chadapter info failed:%u.", result.status);
    return std::nullopt;
  }
  if (result.body.empty()) {
    logger::log_format(log, logger::level_t::error, "get chadapter info res null.");
    return std::nullopt;
  }
  const chadapter_answer_t answered = read_chadapter_answer(result.body);
  if (!answered.readable) {
    // A readable answer that names no host logs nothing and returns std::nullopt, just like an
    // unreadable one.
    outbound::log_cause(log, logger::level_t::error, request, "parse");
  } else if (answered.host) {
    // The host is passed through logger::one_line before it goes into the log line.
    logger::log_format(log, logger::level_t::error, "get chadapter info hostName:%s.",
                       logger::one_line(*answered.host));
  }
  return answered.host;
}

}  // namespace zorvik
