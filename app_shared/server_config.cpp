#include "app_shared/server_config.h"

#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"

namespace {

std::string port_text(const cpptoml::table& config, const std::string& key, const char* default_port) {
  const auto port = toml_integer(config, key);
  return port ? std::to_string(*port) : default_port;
}

}  // namespace

std::filesystem::path shared_config_path(const std::string& file_name) {
  return wstring_to_utf8(sys_util::get_app_dir()) + "../../config/" + file_name;
}

std::shared_ptr<cpptoml::table> read_shared_toml(const std::string& file_name) {
  return cpptoml::parse_file(std::filesystem::canonical(shared_config_path(file_name)).string());
}

std::optional<std::int32_t> toml_integer(const cpptoml::table& toml, const std::string& key) {
  const auto value = toml.get_qualified_as<std::int32_t>(key);
  return value ? std::optional<std::int32_t>(*value) : std::nullopt;
}

server_config_t server_config_of(const cpptoml::table& config) {
  return {config.get_qualified_as<std::string>("config.serverip").value_or(""),
          port_text(config, "config.httpport", "16510"), port_text(config, "config.apiport", "16520")};
}

server_config_t read_config_toml() { return server_config_of(*read_shared_toml("config.toml")); }
