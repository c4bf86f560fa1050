#pragma once
// The café server's address and ports from "../../config/config.toml" beside the executable.

#include <string>

struct server_config_t {
  std::string server_ip;  // "" when missing
  std::string http_port;  // decimal text; "16510" when missing or no integer
  std::string api_port;   // decimal text; "16520" when missing or no integer
};

// Throws a std::exception when the file is missing, cannot be opened, is no valid TOML
// or holds a port outside the signed 32-bit range.
server_config_t read_config_toml();
