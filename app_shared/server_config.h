#pragma once
// The settings files of the shared config folder, "../../config/" beside the executable:
// config.toml's café server address and ports, and typed reads of any of its TOML files.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <cpptoml.h>

struct server_config_t {
  std::string server_ip;  // "" when missing
  std::string http_port;  // decimal text; "16510" when missing or no integer
  std::string api_port;   // decimal text; "16520" when missing or no integer
};

// Where `file_name` of the shared config folder is (it need not exist).
std::filesystem::path shared_config_path(const std::string& file_name);

// The most arrays and tables open at once in a settings file: the TOML reader takes a call per
// level to read and free them. Settings files nest two or three.
constexpr std::size_t max_toml_depth = 32;

// Parses `file_name` of the shared config folder. Throws a std::exception when the file is
// missing, cannot be opened, is no valid TOML or nests deeper than max_toml_depth.
std::shared_ptr<cpptoml::table> read_shared_toml(const std::string& file_name);

// The integer at the dotted `key`; nullopt when missing or of another TOML type. Throws a
// std::exception when it lies outside the signed 32-bit range.
std::optional<std::int32_t> toml_integer(const cpptoml::table& toml, const std::string& key);

// The café server's address and ports of a parsed config.toml; throws as toml_integer.
server_config_t server_config_of(const cpptoml::table& config);

// Throws a std::exception when the file is missing, cannot be opened, is no valid TOML
// or holds a port outside the signed 32-bit range.
server_config_t read_config_toml();
