#pragma once
// Small system helpers of the customer program: desktop folder, process lookup, hardware
// address, current-user registry values and ANSI text.
#include <cstdint>
#include <string>
#include <vector>

#include "cpp_lib/framework/logger.h"
#include "platform/win/core/system_info.h"

namespace sys_util {

// The current user's desktop folder; empty when there is none.
std::wstring get_desktop_path();
// The desktop folder for a new shortcut, created when missing as the XDG rules expect; empty,
// with an error line in `log`, when there is none and it cannot be created.
std::wstring make_desktop_path(const logger::log_callback_t& log);
// The id of the first process whose executable name equals `name` ignoring letter case; 0 when none.
std::uint32_t find_process_id(const std::wstring& name);
// The hardware address of the first IPv4 adapter that has one, as "xx-xx-xx-xx-xx-xx"; "0" when none.
std::string get_mac_address();
// get_mac_address over the given adapters (loopback has no hardware address).
std::string format_mac_address(const std::vector<win::adapter>& adapters);
// Writes a DWORD value under HKEY_CURRENT_USER\<subkey> (created when missing); false on failure.
bool write_user_dword(const std::string& subkey, const std::string& value_name, std::uint32_t value);

}  // namespace sys_util

// Text in the ANSI code page (936) as wide text; empty for an empty or undecodable text.
std::wstring ansi_to_wide(const std::string& text);
