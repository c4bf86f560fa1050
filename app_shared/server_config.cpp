#include "app_shared/server_config.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"

namespace {

constexpr auto npos = std::string_view::npos;

// Where the string opened at `at` (a quote) ends: the index of its last character, npos when it
// runs to the end of the text. Basic strings ("...", """...""") escape with a backslash,
// literal ones ('...', '''...''') do not; a one-line string ends at the latest with its line.
std::size_t string_end(std::string_view text, std::size_t at) {
  const char quote = text[at];
  const std::string triple(3, quote);
  const bool multi_line = text.substr(at, 3) == triple;
  for (std::size_t next = at + (multi_line ? 3 : 1); next < text.size(); ++next) {
    const char c = text[next];
    if (c == '\\' && quote == '"') {
      ++next;
    } else if (!multi_line && c == '\n') {
      return next;
    } else if (c == quote && (!multi_line || text.substr(next, 3) == triple)) {
      return multi_line ? next + 2 : next;
    }
  }
  return npos;
}

// The most arrays and tables open at once in the TOML `text` (a table header counts as one,
// "[[...]]" as two), strings and comments skipped.
std::size_t toml_nesting(std::string_view text) {
  std::size_t open = 0;
  std::size_t most = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '#') {
      at = text.find('\n', at);
    } else if (c == '"' || c == '\'') {
      at = string_end(text, at);
    } else if (c == '[' || c == '{') {
      most = std::max(most, ++open);
    } else if ((c == ']' || c == '}') && open > 0) {
      --open;
    }
    if (at == npos) break;
  }
  return most;
}

std::string port_text(const cpptoml::table& config, const std::string& key, const char* default_port) {
  const auto port = toml_integer(config, key);
  return port ? std::to_string(*port) : default_port;
}

}  // namespace

std::filesystem::path shared_config_path(const std::string& file_name) {
  return wstring_to_utf8(sys_util::get_app_dir()) + "../../config/" + file_name;
}

std::shared_ptr<cpptoml::table> read_shared_toml(const std::string& file_name) {
  std::ifstream file(std::filesystem::canonical(shared_config_path(file_name)), std::ios::binary);
  if (!file) throw std::runtime_error(file_name + " cannot be opened");
  std::string text(std::istreambuf_iterator<char>(file), {});
  if (toml_nesting(text) > max_toml_depth) {
    throw std::runtime_error(file_name + " nests arrays and tables deeper than " + std::to_string(max_toml_depth));
  }
  std::istringstream stream(std::move(text));
  return cpptoml::parser(stream).parse();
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
