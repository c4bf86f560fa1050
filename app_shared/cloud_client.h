#pragma once
// HTTPS calls to the café-management cloud service.

#include <chrono>
#include <optional>
#include <string>

#include <httplib.h>

namespace zorvik {

// Where the cloud service is and how its certificate is checked.
struct cloud_settings_t {
  std::string base_url;  // "https://host[:port][/prefix]"
  std::string ca_file;   // PEM bundle to trust instead of the system store; empty = system store
  std::optional<std::chrono::seconds> connect_timeout = std::nullopt;  // none: the library's default
};

// Reads [cloud] url and ca_file of config/config.ini; a relative ca_file is taken
// below the executable's folder.
cloud_settings_t read_cloud_settings();

// POSTs body to base_url + path. The server certificate is verified; a redirect is
// followed only when it stays on the same scheme, host and port, so the headers
// (the staff ticket among them) never reach another host; after a 303 the request
// becomes a GET without body and headers. A redirect elsewhere is returned as it came
// (a status other than 200). No response: an empty result.
httplib::Result post_to_cloud(const cloud_settings_t& settings, const std::string& path,
                              const httplib::Headers& headers, const std::string& body);

}  // namespace zorvik
