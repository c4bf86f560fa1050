/*
 * Gathers small system queries under Windows-style names: folders, text splitting, file and system
 * versions, registry values, the adapter address and listening ports. Registry reads convert names
 * from code page 936 to UTF-8 for win::registry. ansi_data then turns the value back into the
 * bytes an ANSI registry query would return, and only after that is the size limit applied. The
 * version and network helpers reshape what win:: reports into the text or number callers expect.
 */
#include "cpp_lib/framework/sys_util_system.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>

#include "cpp_lib/framework/sys_util_config.h"
#include "cpp_lib/framework/text_convert.h"
#include "platform/win/core/registry.h"
#include "platform/win/core/system_info.h"

namespace sys_util {
namespace {

constexpr std::size_t registry_value_buffer = 1024;

// The bytes RegQueryValueExA hands back for a value, terminating NUL of text included.
std::optional<std::string> ansi_data(const win::registry::value& v) {
  using win::registry::value_type;
  switch (v.type) {
    case value_type::sz: {
      const std::string text = wstring_to_cp936(utf8_to_wstring(v.text));
      // Conversion to code page 936 gives "" on failure, so an empty result from non-empty text
      // counts as a failed value.
      if (text.empty() && !v.text.empty()) return std::nullopt;
      return text + '\0';
    }
    case value_type::dword: {
      // A DWORD comes back as its raw bytes, in the machine's byte order.
      std::string bytes(sizeof v.number, '\0');
      std::memcpy(bytes.data(), &v.number, sizeof v.number);
      return bytes;
    }
    case value_type::binary:
      return std::string(v.bytes.begin(), v.bytes.end());
  }
  return std::nullopt;
}

}  // namespace

std::wstring get_program_files_dir() {
  const std::filesystem::path dir = "/opt";
  std::error_code ec;
  // A failure to create the folder is ignored; the path is returned regardless.
  std::filesystem::create_directories(dir, ec);
  return dir.wstring() + L"/";
}

std::vector<std::string> split(const std::string& text, char delimiter) {
  std::vector<std::string> tokens;
  std::istringstream stream(text);
  for (std::string token; std::getline(stream, token, delimiter);) tokens.push_back(token);
  return tokens;
}

void to_lower_in_place(std::wstring& text) {
  for (auto& c : text)
    if (c >= L'A' && c <= L'Z') c = c - L'A' + L'a';
}

std::wstring get_file_version(const std::wstring& path) {
  const std::string version = win::read_file_version(wstring_to_utf8(path));
  if (version.empty()) return L"0.0.0.0";
  std::wstring result;
  for (const char c : version) {
    if (c == ' ') continue;
    result += c == ',' ? L'.' : static_cast<wchar_t>(c);
  }
  return result;
}

std::wstring get_app_version() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return get_file_version(ec ? std::wstring() : utf8_to_wstring(exe.string()));
}

std::string get_version_text() {
  const auto os = win::get_os_version();
  return "system version: " + std::to_string(os.major) + "." + std::to_string(os.minor) +
         " application version: " + wstring_to_cp936(get_app_version());
}

bool is_os_version_or_greater(std::uint16_t major, std::uint16_t minor) {
  const auto os = win::get_os_version();
  // The major number decides first, so 6.0 meets a request for 5.2 even though its minor number is
  // lower.
  if (os.major != major) return os.major > major;
  return os.minor >= minor;  // any service pack is at least 0
}

bool enable_privilege(HANDLE, const std::wstring&) { return true; }

std::string read_hklm_string(const std::string& subkey, const std::string& value_name) {
  using namespace win::registry;
  // Opened for reading only (needs no privilege): full access would need a writable store.
  std::optional<key> k;
  if (key::open(hive::local_machine, wstring_to_utf8(cp936_to_wstring(subkey)), access::read, k) !=
      error_success)
    return "";
  std::optional<value> v;
  if (k->query(wstring_to_utf8(cp936_to_wstring(value_name)), v) != error_success) return "";
  auto data = ansi_data(*v);
  // The limit counts the text's NUL, so text of 1023 bytes passes and text of 1024 bytes does not.
  if (!data || data->size() > registry_value_buffer) return "";
  // ansi_data appends the NUL only for text, so only text has it removed here.
  if (v->type == value_type::sz) data->pop_back();
  return *data;
}

std::string read_hklm_utf8(const std::string& subkey, const std::string& value_name) {
  return wstring_to_utf8(cp936_to_wstring(read_hklm_string(subkey, value_name)));
}

std::string get_mac_number() {
  const auto adapters = win::get_ipv4_adapters();
  if (adapters.empty()) return "0";
  std::uint64_t number = 0;
  const auto& address = adapters.front().physical_address;
  // Six bytes, the first most significant. A shorter address is padded with zero low bytes, so
  // {0x01, 0x02} gives 0x010200000000, which is 1108101562368; bytes past the sixth are ignored.
  for (std::size_t i = 0; i < 6; ++i) number = number << 8 | (i < address.size() ? address[i] : 0);
  return std::to_string(number);
}

bool is_port_listening(std::uint16_t port) {
  const auto rows = win::get_tcp_table();
  return std::any_of(rows.begin(), rows.end(), [port](const win::tcp_row& row) {
    return row.state == win::tcp_state_listen && row.local_port == port;
  });
}

}  // namespace sys_util
