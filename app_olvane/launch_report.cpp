/*
 * Builds the launch event and sends it to the cloud service. read_launch_identity fills the three
 * café identifiers from registry places, trying them in order; launch_report_body nests the
 * identity's JSON, as a string, inside an outer JSON object; send_launch_report posts that body to
 * the upload-log path and logs the outcome. The caller fills mac and version. A launch is only
 * reported when it has a zorvik_id.
 */
#include "app_olvane/launch_report.h"

#include <ctime>
#include <vector>

#include "app_olvane/page_api/system_utils.h"
#include "cpp_lib/framework/constants.h"
#include "cpp_lib/framework/masked.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/common/api_reply.h"

namespace zorvik {

namespace {

// Every launch report carries this event id.
constexpr int launch_event_id = 1000;
constexpr char upload_log_path[] = "/api/v1/upload_log";

struct registry_place_t {
  std::string subkey;
  std::string value_name;
};

const std::string cafe_key = cafe_registry_key;

// The first non-empty value of `places`, in order; "" when none has one.
std::string first_registry_value(const std::vector<registry_place_t>& places) {
  for (const auto& place : places) {
    // A value that reads back empty counts as absent, so the next place is tried.
    std::string value = sys_util::read_hklm_string(place.subkey, place.value_name);
    if (!value.empty()) return value;
  }
  return {};
}

std::string identity_text(const launch_identity_t& identity) {
  Json::Value object(Json::objectValue);
  // appid and channel go out as JSON strings, not numbers.
  object["appid"] = "2001";
  object["channel"] = "0";
  object["s_mac"] = identity.mac;
  object["s_ver"] = identity.version;
  object["zorvik_id"] = identity.zorvik_id;
  object["wsk_id"] = identity.wsk_id;
  object["hwz_id"] = identity.hwz_id;
  // The trailing newline stays part of the text that launch_report_body embeds in the events
  // field.
  return write_compact_json(object) + "\n";
}

}  // namespace

launch_identity_t read_launch_identity() {
  launch_identity_t identity;
  // When the café key has no zorvik_id, the nid value under its tessaclient subkey is used
  // instead.
  identity.zorvik_id = first_registry_value({
      {cafe_key, "zorvik_id"},
      {cafe_key + "\\tessaclient", "nid"},
  });
  identity.wsk_id = first_registry_value({
      {cafe_key, "nbid"},
      {"SOFTWARE\\Wow6432Node\\{6C21D0A7-93F5-4e2a-A16D-2B9E7C40D318}", "nbid"},
      {"SOFTWARE\\{5F7A2C19-D64E-4830-B5E1-09C2D7A3E6F8}", "nbid"},
  });
  // hwz_id has a single place, so it is empty when that value is missing.
  identity.hwz_id = first_registry_value({{"SOFTWARE\\Wow6432Node\\{8E0F4B63-71AC-4D95-9B27-C3F16E58A04D}", "nbid"}});
  return identity;
}

std::string launch_report_body(const launch_identity_t& identity, std::uint64_t s_time) {
  Json::Value body(Json::objectValue);
  body["event_id"] = launch_event_id;
  // Json::UInt64 keeps the full 64-bit seconds value instead of narrowing it.
  body["s_time"] = Json::UInt64(s_time);
  body["events"] = identity_text(identity);
  return write_compact_json(body) + "\n";
}

void send_launch_report(const logger::log_callback_t& log, const cloud_settings_t& cloud,
                        const launch_identity_t& identity, std::uint64_t s_time,
                        outbound::stop_t* stop) {
  if (identity.zorvik_id.empty()) return;
  const std::string body = launch_report_body(identity, s_time);
  logger::log_format(log, logger::level_t::info, "report launch event=>%s", body);
  const auto request = cloud_request(cloud, upload_log_path, {}, body);
  // A failed or 3xx result logs failed1 together with its cause. Any other non-200 status logs
  // only that status. A 200 logs the reply folded onto one line.
  const auto result = post_to_cloud(cloud, request, stop);
  // A redirect that left the service's origin comes back unfollowed: a failed request.
  if (!result || (result.status >= 300 && result.status < 400)) {
    logger::log_format(log, logger::level_t::info, "report launch event failed1.");
    log_cloud_cause(log, logger::level_t::info, cloud, request, result);
  } else if (result.status != 200) {
    logger::log_format(log, logger::level_t::info, "report launch event failed2.status:%d", result.status);
  } else {
    logger::log_format(log, logger::level_t::info, "report launch event okay, reply=>%s.",
                       logger::one_line(result.body));
  }
}

}  // namespace zorvik
