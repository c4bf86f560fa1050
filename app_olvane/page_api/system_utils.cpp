/*
 * Thin wrappers over the platform layer: the desktop folder, looked up or created for a new
 * shortcut; the first process id for a name; a hardware address as text; a current-user DWORD
 * write; and code page 936 decoding. Each reports failure as an empty value, zero or false rather
 * than throwing, and make_desktop_path also logs the reason.
 */
#include "app_olvane/page_api/system_utils.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cpp_lib/framework/sys_util_process.h"
#include "cpp_lib/framework/text_convert.h"
#include "platform/win/core/codepage.h"
#include "platform/win/core/registry.h"
#include "platform/win/core/shell_folders.h"

namespace sys_util {

std::wstring get_desktop_path() {
  wchar_t path[MAX_PATH] = {};
  // Any result other than S_OK, including S_FALSE, counts as no desktop. The zero-filled buffer
  // keeps a partial result from being read.
  if (SHGetFolderPathW(nullptr, CSIDL_DESKTOP, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return {};
  return path;
}

std::wstring make_desktop_path(const logger::log_callback_t& log) {
  const std::wstring desktop = get_desktop_path();
  if (desktop.empty()) {
    logger::log_format(log, logger::level_t::error, "no desktop folder, no shortcut made.");
    return {};
  }
  std::error_code error;
  // A folder that already exists sets no error, so only a real failure to create it stops the
  // shortcut.
  std::filesystem::create_directories(wstring_to_utf8(desktop), error);
  if (error) {
    logger::log_format(log, logger::level_t::error, "desktop folder %s cannot be created: %s, no shortcut made.",
                       wstring_to_utf8(desktop), error.message());
    return {};
  }
  return desktop;
}

std::uint32_t find_process_id(const std::wstring& name) {
  const auto ids = find_process_ids(name);
  return ids.empty() ? 0 : ids.front();
}

std::string get_mac_address() { return format_mac_address(win::get_ipv4_adapters()); }

std::string format_mac_address(const std::vector<win::adapter>& adapters) {
  for (const win::adapter& adapter : adapters) {
    const auto& bytes = adapter.physical_address;
    // Adapters with fewer than six address bytes or of loopback type are skipped, and the first
    // one left decides. For example, the bytes 0A 1B 2C 3D 4E 5F print as "0a-1b-2c-3d-4e-5f".
    if (bytes.size() < 6 || adapter.if_type == win::if_type_loopback) continue;
    char text[64];
    std::snprintf(text, sizeof text, "%02x-%02x-%02x-%02x-%02x-%02x", bytes[0], bytes[1], bytes[2], bytes[3],
                  bytes[4], bytes[5]);
    return text;
  }
  return "0";
}

bool write_user_dword(const std::string& subkey, const std::string& value_name, std::uint32_t value) {
  using namespace win::registry;
  std::optional<key> opened;
  // key::create opens the key or creates it when missing. On failure `opened` is never
  // dereferenced.
  if (key::create(hive::current_user, subkey, opened) != error_success) return false;
  return opened->set(value_name, win::registry::value::dword(value)) == error_success;
}

}  // namespace sys_util

std::wstring ansi_to_wide(const std::string& text) {
  // A decoding failure gives an empty string, the same as an empty input.
  return win::multibyte_to_wide(win::code_page::cp936, text).value_or(std::wstring());
}
