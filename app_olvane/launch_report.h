#pragma once
// The launch event olvane reports to the cloud service once per start.
#include <cstdint>
#include <string>

#include "app_shared/cloud_client.h"
#include "cpp_lib/framework/logger.h"

namespace zorvik {

// Who launched: the PC's hardware address, the program version and the café's identifiers
// (read_launch_identity fills the identifiers only).
struct launch_identity_t {
  std::string mac;
  std::string version;
  std::string zorvik_id;
  std::string wsk_id;
  std::string hwz_id;
};

// The café identifiers from the registry, each from the first place that has one.
launch_identity_t read_launch_identity();

// The report body: {"event_id":1000,"events":<identity JSON + "\n" as text>,"s_time":<s_time>} + "\n".
std::string launch_report_body(const launch_identity_t& identity, std::uint64_t s_time);

// Sends the report of `identity` made at `s_time` (seconds since 1970) and logs its outcome at
// info; nothing at all, not even a line, without a zorvik_id. `stop` (may be null) cancels it.
void send_launch_report(const logger::log_callback_t& log, const cloud_settings_t& cloud,
                        const launch_identity_t& identity, std::uint64_t s_time, outbound::stop_t* stop = nullptr);

}  // namespace zorvik
