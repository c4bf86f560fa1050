#pragma once
// HTTPS calls to the café-management cloud service.

#include <string>

#include <httplib.h>

#include "cpp_lib/framework/outbound_http.h"

namespace zorvik {

// The most a cloud answer may hold: far above any real answer.
constexpr std::size_t max_cloud_answer = 1 << 20;

// Where the cloud service is and how its certificate is checked.
struct cloud_settings_t {
  std::string base_url;  // "https://host[:port][/prefix]"
  std::string ca_file;   // PEM bundle to trust instead of the system store; empty = system store
  outbound::limits_t limits{outbound::short_call_deadline, max_cloud_answer};
};

// Reads [cloud] url and ca_file of config/config.ini; a relative ca_file is taken
// below the executable's folder.
cloud_settings_t read_cloud_settings();

// The POST of body to base_url + path. The server certificate is verified; a redirect is
// followed only when it stays on the same scheme, host and port, so the headers
// (the staff ticket among them) never reach another host; after a 303 the request
// becomes a GET without body and headers. A redirect elsewhere is returned as it came
// (a status other than 200).
outbound::request_t cloud_request(const cloud_settings_t& settings, const std::string& path,
                                  const httplib::Headers& headers, const std::string& body);

// Logs why a cloud call failed, after the call's own failure line: "cloud service not configured:
// no [cloud] url in config.ini." without an address, else the call and its cause
// (outbound::log_cause).
void log_cloud_cause(const logger::log_callback_t& log, logger::level_t level, const cloud_settings_t& settings,
                     const outbound::request_t& request, const outbound::answer_t& answer);

// Sends cloud_request within the settings' limits; `stop` (may be null) cancels it.
outbound::answer_t post_to_cloud(const cloud_settings_t& settings, const outbound::request_t& request,
                                 outbound::stop_t* stop = nullptr);

}  // namespace zorvik
