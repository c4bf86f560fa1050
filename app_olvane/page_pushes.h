#pragma once
// What olvane tells its pages: the local-storage items of the main page after each load and the
// café server's computer name override.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cpp_lib/framework/logger.h"
#include "cpp_lib/framework/outbound_http.h"

namespace zorvik {

// The café server's API address for `server_ip`: always port 16520.
std::string make_api_base_url(const std::string& server_ip);

// What the main page's local storage is given after each load of the index page.
struct olvane_init_info_t {
  std::string mac;
  std::string ip;
  std::string local_port;
  std::string gm_port;
  std::string computer_name;
  bool partner_channel = false;
  std::string version;
  int work_area_width = 0;
  int work_area_height = 0;
  // The café items, left out on the partner channel.
  std::string server_ip;
  std::string http_port;
  std::string api_port;
  std::string bar_id;
  std::string bar_name;
  std::string app_version;
};

using local_storage_items_t = std::vector<std::pair<std::string, std::string>>;

// The (key, value) items in push order: eight local ones, then the six café ones unless the
// partner channel is set.
local_storage_items_t local_storage_items(const olvane_init_info_t& info);

// What the café server's "/get_chadapter_info" answer says of the PC's name: `host` is data.host
// when data.chadapter_type is the number 6 and host is text; any other type (or none, or no
// "data" object) names nothing. `readable` is false for a body that is no JSON object, or that
// gives type 6 without a usable host.
struct chadapter_answer_t {
  bool readable = false;
  std::optional<std::string> host;
  bool operator==(const chadapter_answer_t&) const = default;
};
chadapter_answer_t read_chadapter_answer(const std::string& body);

// The most an adapter answer may hold: far above any real answer.
constexpr std::size_t max_chadapter_answer = 64 * 1024;

// POSTs {"host","ip"} to `base_url` + "/get_chadapter_info" and answers the host name of a usable
// answer; a failed request, a bad status or an unreadable answer logs its line at error level.
std::optional<std::string> query_chadapter_host(const logger::log_callback_t& log, const std::string& base_url,
                                                const std::string& host, const std::string& ip,
                                                outbound::stop_t& stop);

}  // namespace zorvik
