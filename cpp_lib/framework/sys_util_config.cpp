/*
 * Locates the program's folder and reads settings relative to it. get_app_dir returns the test
 * override when one is set, else the folder of /proc/self/exe. read_ini_value joins that folder
 * with the root-stripped relative path and reads through GetPrivateProfileStringW into a
 * 256-character buffer. read_config_ini and to_bool add the fixed settings file and flag parsing
 * on top.
 */
#include "cpp_lib/framework/sys_util_config.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <mutex>
#include <optional>

#include "cpp_lib/framework/text_convert.h"
#include "platform/win/core/codepage.h"
#include "platform/win/core/ini.h"

namespace sys_util {

std::wstring get_app_path() {
  std::string path(4096, '\0');
  ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  // readlink writes at most 4096 bytes and adds no terminator, so the returned length is what
  // sizes the string.
  if (length <= 0) return std::wstring();
  path.resize(static_cast<size_t>(length));
  return utf8_to_wstring(path);
}

namespace {

std::mutex app_dir_mutex;
std::wstring app_dir_override;

std::wstring executable_dir() {
  std::wstring path = get_app_path();
  // With an empty path, rfind gives npos, npos + 1 wraps to 0 and the whole text is erased, so the
  // folder comes back empty too.
  return path.erase(path.rfind(L'/') + 1);
}

// The part of `path` below its root: no drive, no share, no leading separators; "\" made "/".
std::wstring relative_part(std::wstring path) {
  std::replace(path.begin(), path.end(), L'\\', L'/');
  size_t start = 0;
  // Example: in "//server/share/x.ini" the server ends at 8 and the share at 14, and the separator
  // skip below leaves "x.ini". "C:\dir\a.ini" becomes "dir/a.ini".
  if (path.starts_with(L"//")) {
    size_t server_end = path.find(L'/', 2);
    start = server_end == std::wstring::npos ? path.size() : path.find(L'/', server_end + 1);
    if (start == std::wstring::npos) start = path.size();
  } else if (path.size() >= 2 && path[1] == L':' && std::iswalpha(path[0])) {
    start = 2;
  }
  start = std::min(path.find_first_not_of(L'/', start), path.size());
  return path.substr(start);
}

// 32-bit unsigned decimal parse in the manner of the C library's strtoul.
std::optional<std::uint32_t> parse_unsigned(const std::wstring& text) {
  size_t i = 0;
  while (i < text.size() && std::iswspace(text[i])) ++i;
  bool negative = i < text.size() && text[i] == L'-';
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) ++i;
  std::uint64_t value = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i, ++digits) {
    value = value * 10 + static_cast<std::uint64_t>(text[i] - L'0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  auto result = static_cast<std::uint32_t>(value);
  // A leading "-" negates modulo 2^32 as strtoul does, so "-1" gives 4294967295.
  return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

}  // namespace

std::wstring get_app_dir() {
  {
    std::lock_guard lock(app_dir_mutex);
    // Only the read of the override is locked; the executable's folder is computed outside the
    // lock.
    if (!app_dir_override.empty()) return app_dir_override;
  }
  return executable_dir();
}

void set_app_dir_for_testing(const std::wstring& dir) {
  std::lock_guard lock(app_dir_mutex);
  app_dir_override = dir;
}

std::wstring read_ini_value(const std::wstring& path, const std::wstring& section, const std::wstring& key,
                            const std::wstring& default_value) {
  std::wstring file = get_app_dir() + relative_part(path);
  wchar_t value[256] = {};
  GetPrivateProfileStringW(section.c_str(), key.c_str(), default_value.c_str(), value, 256, file.c_str());
  return value;
}

std::string read_config_ini(const std::wstring& section, const std::wstring& key, const std::wstring& default_value) {
  return wstring_to_utf8(read_ini_value(L"config/config.ini", section, key, default_value));
}

bool to_bool(const std::wstring& text) {
  auto number = parse_unsigned(text);
  // Only the low byte counts: "257" and "1" are true, while "2" and "-1" (low byte 255) are false.
  // Text without leading digits falls back to the comparison with "true".
  if (number) return (*number & 0xFF) == 1;
  return text == L"true";
}

std::string wstring_to_cp936(const std::wstring& text) {
  return win::wide_to_multibyte(win::code_page::cp936, text).value_or(std::string());
}

}  // namespace sys_util
