/*
 * Reads the server address and the HTTP and API ports from config.toml two folders above the
 * executable's folder, using default port text when a port is missing.
 */
#include "app_cashier/server_config.h"

#include <cstdint>
#include <filesystem>

#include <cpptoml.h>

#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"

namespace {

// A key that is missing or holds no integer falls back to the default. For example, httpport =
// "9000" written as a string gives "16510".
std::string port_text(const cpptoml::table& config, const std::string& key, const char* default_port) {
  auto port = config.get_qualified_as<std::int32_t>(key);
  return port ? std::to_string(*port) : default_port;
}

}  // namespace

server_config_t read_config_toml() {
  const std::filesystem::path path =
      std::filesystem::canonical(wstring_to_utf8(sys_util::get_app_dir()) + "../../config/config.toml");
  const auto config = cpptoml::parse_file(path.string());
  return {config->get_qualified_as<std::string>("config.serverip").value_or(""),
          port_text(*config, "config.httpport", "16510"), port_text(*config, "config.apiport", "16520")};
}
