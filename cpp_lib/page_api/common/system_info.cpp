// System, computer and café information.
#include "cpp_lib/page_api/common/system_info.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string_view>
#include <vector>

#include "cpp_lib/framework/constants.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "cpp_lib/page_api/common/page_handlers.h"
#include "platform/win/core/system_info.h"

namespace zorvik {

namespace {

// Registry key read by query_jf_netbar_info.
constexpr char jf_key[] = "SOFTWARE\\Wow6432Node\\{8E0F4B63-71AC-4D95-9B27-C3F16E58A04D}";
const std::string zorvik_key = std::string(cafe_registry_key) + "\\tessaclient";

// A key under HKEY_LOCAL_MACHINE\SOFTWARE as 32-bit programs see it on a 64-bit system.
std::string wow64_view(std::string_view software_key) {
  constexpr std::string_view software = "SOFTWARE\\";
  // The key must begin with "SOFTWARE\\": its first nine characters are dropped whatever they are,
  // e.g. "SOFTWARE\\X" gives "SOFTWARE\\Wow6432Node\\X".
  return "SOFTWARE\\Wow6432Node\\" + std::string(software_key.substr(software.size()));
}

// The keys that may hold the café's id, name and agent id, in the order they are tried.
const std::vector<std::string>& wsk_keys() {
  // Built on first use and kept: the café key, a second key, then the café key's WOW64 view.
  static const std::vector<std::string> keys{cafe_registry_key, "SOFTWARE\\{5F7A2C19-D64E-4830-B5E1-09C2D7A3E6F8}",
                                             wow64_view(cafe_registry_key)};
  return keys;
}

// The first non-empty value of `name` under the keys, tried in order, as UTF-8.
std::string first_value(const std::vector<std::string>& keys, const char* name) {
  // Each name is looked up on its own, so id, name and agent id can come from different keys.
  for (const std::string& key : keys) {
    std::string value = sys_util::read_hklm_utf8(key, name);
    if (!value.empty()) return value;
  }
  return {};
}

// The system and companion programs query_process leaves out, besides the program itself.
bool is_unlisted(const std::wstring& name, const std::wstring& exe_name) {
  static const std::set<std::wstring> names{
      L"svchost.exe", L"lsm.exe",      L"lsass.exe",    L"services.exe",    L"winlogin.exe",
      L"wininit.exe", L"csrss.exe",    L"smss.exe",     L"System",          L"System Idle Process",
      L"sppsvc.exe",  L"dinotify.exe", L"taskhost.exe", L"tessaclient.exe", L"marlclient.exe",
      L"dvclient64.exe"};
  // Matching is exact and case-sensitive, so "SVCHOST.EXE" stays listed.
  return name == exe_name || names.count(name) != 0;
}

// Resident set size in bytes of a process; nullopt when it cannot be read.
std::optional<std::uint64_t> resident_bytes(std::uint32_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  std::string line;
  while (std::getline(status, line)) {
    // VmRSS is given in kB; stoull skips the spaces and stops at " kB", e.g. "VmRSS:   2048 kB"
    // gives 2097152. A status with no VmRSS line gives nullopt.
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return std::nullopt;
}

// The café as the console's own software files it.
Json::Value query_zorvik_netbar_info() {
  Json::Value data(Json::objectValue);
  data["id"] = sys_util::read_hklm_utf8(zorvik_key, "nid");
  data["netbar_name"] = sys_util::read_hklm_utf8(zorvik_key, "name");
  data["agid"] = sys_util::read_hklm_utf8(zorvik_key, "agid");
  return data;
}

}  // namespace

std::optional<std::wstring> get_process_user_name(pid_t pid) {
  struct stat info {};
  // The owner of /proc/<pid> is the user the process runs as; a process that has already ended
  // fails here.
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0) return std::nullopt;
  // Scratch space for getpwuid_r's strings; found stays null when the uid has no passwd entry.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(info.st_uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return utf8_to_wstring(found->pw_name);
}

std::string get_active_ethernet_ipv4() {
  for (const win::adapter& adapter : win::get_ipv4_adapters()) {
    // Adapters that are not Ethernet, are down or have no address are skipped, in the order
    // get_ipv4_adapters gives.
    if (adapter.if_type != win::if_type_ethernet || !adapter.up || adapter.ipv4_addresses.empty()) continue;
    in_addr address{};
    address.s_addr = adapter.ipv4_addresses.front();
    char text[64] = {};
    // The first adapter that passes decides the result: if inet_ntop fails, "" comes back without
    // trying later adapters. 64 bytes is more than any IPv4 text needs.
    return inet_ntop(AF_INET, &address, text, sizeof text) != nullptr ? text : "";
  }
  return {};
}

std::string get_computer_name() { return win::get_computer_name(); }

namespace page_handlers {

std::string query_computer_info() {
  Json::Value data(Json::objectValue);
  data["ip"] = get_active_ethernet_ipv4();
  data["mac"] = sys_util::get_mac_number();
  data["name"] = get_computer_name();
  return api_reply(0, "", data);
}

std::string query_process(const std::wstring& exe_name) {
  // The set drops duplicate names, so five instances of a program give one entry, and it keeps the
  // list sorted.
  std::set<std::wstring> names;
  for (const auto& [pid, name] : sys_util::list_processes()) {
    if (!is_unlisted(name, exe_name)) names.insert(name);
  }
  // Left null until the first append creates proc_list, so with nothing to list, data is written
  // as null.
  Json::Value data;
  for (const std::wstring& name : names) {
    Json::Value entry(Json::objectValue);
    entry["ch_name"] = wstring_to_utf8(name);
    // Both names carry the same process file name.
    entry["en_name"] = wstring_to_utf8(name);
    data["proc_list"].append(entry);
  }
  return api_reply(0, "", data);
}

std::string query_system_info(const std::wstring& exe_name, const std::string& family_ver) {
  Json::Value data(Json::objectValue);
  data["sys_ver"] = sys_util::get_version_text();
  data["cpu"] = sys_util::get_process_cpu_usage(exe_name);
  std::uint64_t memory = 0;
  // Every process named exe_name is visited, and the last one whose size can be read wins; memory
  // stays 0 when none is found or readable.
  for (const auto& [pid, name] : sys_util::list_processes()) {
    if (name != exe_name) continue;
    if (auto bytes = resident_bytes(pid)) memory = *bytes;
  }
  data["memory"] = Json::UInt64(memory);
  data["mac"] = sys_util::get_mac_number();
  // The version is read from the file of that name in the app folder.
  data["cli_version"] = wstring_to_utf8(sys_util::get_file_version(sys_util::get_app_dir() + exe_name));
  data["family_ver"] = family_ver;
  return api_reply(0, "", data);
}

Json::Value query_jf_netbar_info() {
  Json::Value data(Json::objectValue);
  data["id"] = sys_util::read_hklm_utf8(jf_key, "nbid");
  data["netbar_name"] = sys_util::read_hklm_utf8(jf_key, "nbname");
  return data;
}

Json::Value query_wsk_netbar_info() {
  Json::Value data(Json::objectValue);
  data["id"] = first_value(wsk_keys(), "nbid");
  data["netbar_name"] = first_value(wsk_keys(), "netbarname");
  data["agid"] = first_value(wsk_keys(), "agid");
  return data;
}


std::string query_netbar_info() {
  Json::Value data(Json::objectValue);
  // The jf keys' values are filed under "hwz"; each source is read independently, and none is
  // preferred over another.
  data["hwz"] = query_jf_netbar_info();
  data["wsk"] = query_wsk_netbar_info();
  data["zorvik"] = query_zorvik_netbar_info();
  return api_reply(0, "", data);
}

}  // namespace page_handlers
}  // namespace zorvik
