// Registered message names: one table per session, in the session folder, one line per name:
// "<number> <name in UTF-8>". Names compare without case.
#include <map>
#include <mutex>
#include <sstream>

#include "platform/win/core/codepage.h"
#include "platform/win/detail/registered_messages.h"
#include "platform/win/detail/session_files.h"
#include "platform/win/detail/text_case.h"

namespace win::detail {
namespace {

// Registered numbers run from 0xC000 to 0xFFFF; table lines whose number falls outside that range
// are skipped and do not count toward `highest`.
constexpr UINT first_registered_message = 0xC000;
constexpr UINT last_registered_message = 0xFFFF;

// The number filed for `name` in the table text, or 0.
UINT find_in_table(const std::string& table, const std::wstring& lower_name, UINT& highest) {
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    const UINT number = static_cast<UINT>(std::strtoul(line.c_str(), nullptr, 10));
    if (number < first_registered_message || number > last_registered_message) continue;
    highest = std::max(highest, number);
    const auto name = multibyte_to_wide(code_page::utf8, std::string_view(line).substr(space + 1));
    if (name && lower_case(*name) == lower_name) return number;
  }
  return 0;
}

}  // namespace

UINT register_message_name(LPCWSTR name) {
  static std::mutex cache_mutex;
  static std::map<std::wstring, UINT> cache;
  const std::wstring key = lower_case(name);
  const auto utf8 = wide_to_multibyte(code_page::utf8, name);
  // A name that cannot be converted, or that holds a newline that would split its table line, gets
  // 0.
  if (!utf8 || utf8->find('\n') != std::string::npos) return 0;

  std::lock_guard lock(cache_mutex);
  if (auto found = cache.find(key); found != cache.end()) return found->second;
  UINT number = 0;
  update_session_file("registered-messages", [&](std::string& table) {
    // Starting at 0xBFFF makes an empty table give 0xC000, and a table with lines for 0xC000 and
    // 0xC003 gives the new name 0xC004; once 0xFFFF is taken nothing is added and 0 comes back.
    UINT highest = first_registered_message - 1;
    number = find_in_table(table, key, highest);
    if (number || highest >= last_registered_message) return false;
    number = highest + 1;
    table += std::to_string(number) + " " + *utf8 + "\n";
    return true;
  });
  // Only nonzero numbers are cached, so a registration that got 0 is tried again on the next call.
  if (number) cache[key] = number;
  return number;
}

}  // namespace win::detail
