// Ping page calls.
#include <arpa/inet.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "cpp_lib/framework/constants.h"
#include "cpp_lib/framework/icmp_ping.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "cpp_lib/page_api/common/page_handlers.h"

namespace zorvik {

namespace {

constexpr std::uint32_t default_tries = 4;
// A larger count is cut to this: an address that never answers costs about 2 s per try, and the
// job worker is busy for that long.
constexpr std::uint32_t max_tries = 100;
constexpr auto warm_up_pause = std::chrono::milliseconds(20);

// tryCnts read as a number (a fraction cut off, true and false as 1 and 0) and kept up to
// max_tries; absent, null, 0, negative or not a number (text, array, object) counts as the default.
std::uint32_t tries_of(const Json::Value& request) {
  const Json::Value& member = request["tryCnts"];
  if (!(member.isBool() || member.isNumeric())) return default_tries;
  const double count = member.isBool() ? (member.asBool() ? 1.0 : 0.0) : member.asDouble();
  if (count >= max_tries) return max_tries;
  if (count < 1) return default_tries;
  return static_cast<std::uint32_t>(count);
}

struct ping_result_t {
  std::string ip;
  std::int32_t take_up_time = -1;
};

ping_result_t ping_address(const logger::log_callback_t& log, const std::string& ip, std::uint32_t tries) {
  icmp_ping_t pinger;
  const std::uint32_t destination = inet_addr(ip.c_str());
  if (destination == INADDR_NONE && ip != "255.255.255.255") return {ip, -1};
  for (std::uint32_t i = 0; i + 1 < tries; ++i) {
    logger::log_format(log, logger::level_t::debug, "try ping ip=%s,try_cnt=%d", ip, i);
    icmp_ping_reply_t ignored{};
    pinger.ping(destination, &ignored);
    std::this_thread::sleep_for(warm_up_pause);
  }
  ping_result_t result{ip, -1};
  icmp_ping_reply_t reply{};
  if (pinger.ping(destination, &reply) != 0) {
    result.take_up_time = static_cast<std::int32_t>(reply.round_trip_ms);
    logger::log_format(log, logger::level_t::debug, "单 ping ip=%s,time=%d", ip, result.take_up_time);
  }
  pinger.close();
  return result;
}

// The answer to one request: code 0 with every address's time in request order, or code -1
// for a request that is no JSON object or whose ips are no array of texts.
std::string process_ping_request(ThreadPool& pool, const logger::log_callback_t& log, const std::string& type,
                                 const std::string& params) {
  std::string answer = api_reply(-1, "", "");
  if (const auto request = parse_json_object(params)) {
    const Json::Value& ips = (*request)["ips"];
    bool well_formed = ips.isNull() || ips.isArray();
    for (const Json::Value& ip : ips) well_formed = well_formed && ip.isString();
    if (well_formed) {
      const std::uint32_t tries = tries_of(*request);
      std::vector<std::future<ping_result_t>> pending;
      for (const Json::Value& ip : ips) {
        pending.push_back(pool.commit([&log, address = ip.asString(), tries] { return ping_address(log, address, tries); }));
      }
      Json::Value data(Json::objectValue);
      data["ips"] = Json::Value(Json::arrayValue);
      for (auto& future : pending) {
        const ping_result_t result = future.get();
        Json::Value entry(Json::objectValue);
        entry["ip"] = result.ip;
        entry["take_up_time"] = result.take_up_time;
        data["ips"].append(entry);
      }
      data["type"] = type;
      answer = api_reply(0, "", data);
    }
  }
  logger::log_format(log, logger::level_t::debug, "本次ping结果：%s", answer);
  return answer;
}

}  // namespace

std::string page_handlers::ping(job_queue_t& jobs, ThreadPool& pool, const logger::log_callback_t& log,
                                const to_browser_t& to_browser, const std::string& type, const std::string& params) {
  jobs.push([&pool, &log, &to_browser, type, params] {
    Json::Value envelope(Json::objectValue);
    envelope["wnd_id"] = main_page_name;
    envelope["content"] = process_ping_request(pool, log, type, params);
    const std::string text = write_compact_json(envelope);
    logger::log_format(log, logger::level_t::debug, "to_browser(%s)", text);
    if (to_browser) to_browser(text);
  });
  return {};
}

}  // namespace zorvik
