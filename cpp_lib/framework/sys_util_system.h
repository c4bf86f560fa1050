#pragma once
// File, text, version, registry, network and privilege helpers. None of them throws: failures
// come back as the documented result.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/win_types.h"

namespace sys_util {

// The folder installed programs live in ("/opt/"), created when missing, with a trailing "/".
std::wstring get_program_files_dir();

// Tokens between delimiters as std::getline yields them: empty tokens between delimiters and
// before a leading one are kept, a final delimiter adds none, the empty text gives none.
std::vector<std::string> split(const std::string& text, char delimiter);

// Lowers the letters A to Z.
void to_lower_in_place(std::wstring& text);

// The file's version text with "," turned into "." and blanks removed; "0.0.0.0" when the file
// carries none or cannot be read.
std::wstring get_file_version(const std::wstring& path);

// get_file_version of the running executable.
std::wstring get_app_version();

// "system version: <major>.<minor> application version: <version>", the version in code page 936.
std::string get_version_text();

// True when the reported system version is at least major.minor (service pack 0 or later).
bool is_os_version_or_greater(std::uint16_t major, std::uint16_t minor);

// Enables a privilege in the process's token. Linux has no such tokens: like the Windows call
// for a privilege the token does not hold, it reports success for any privilege name.
bool enable_privilege(HANDLE process, const std::wstring& privilege);

// A value under HKEY_LOCAL_MACHINE (subkey and name in code page 936): its data bytes, text in
// code page 936 without its terminating NUL; "" when the key or value is missing or its data
// exceeds 1024 bytes.
std::string read_hklm_string(const std::string& subkey, const std::string& value_name);
// read_hklm_string's text as UTF-8, the form every page receives.
std::string read_hklm_utf8(const std::string& subkey, const std::string& value_name);

// The first IPv4 adapter's hardware address as a 48-bit number, first byte most significant,
// in decimal; "0" when there is no adapter.
std::string get_mac_number();

// True when some IPv4 TCP socket of the machine listens on `port` (any local address).
bool is_port_listening(std::uint16_t port);

}  // namespace sys_util
