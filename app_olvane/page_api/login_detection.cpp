// Accounts already used on this PC for an automatic login: QQ data folders, Steam's login file
// and the partner id.
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>

#include "app_olvane/page_api/base_api.h"
#include "app_olvane/page_api/base_api_impl.h"
#include "app_olvane/page_api/system_utils.h"
#include "app_olvane/page_api/vdf_parser.h"
#include "platform/win/core/directory_entries.h"
#include "cpp_lib/framework/sys_util_process.h"
#include "cpp_lib/framework/sys_util_system.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "platform/win/core/process.h"
#include "platform/win/core/shell_folders.h"

namespace zorvik {

namespace {

namespace fs = std::filesystem;
using account_set_t = std::unordered_set<std::string>;

const std::wstring qq_process = L"QQ.exe";
const std::wstring steam_process = L"steam.exe";
const std::string partner_key = "SOFTWARE\\{5F7A2C19-D64E-4830-B5E1-09C2D7A3E6F8}";

// A special folder of the user, created when missing, with a trailing "/"; empty when unknown.
std::string special_folder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return "";
  return wstring_to_utf8(path) + "/";
}

std::string get_documents_folder() { return special_folder(CSIDL_PERSONAL); }

// Adds the names of the folders under `base` that hold `data_file`.
void scan_account_folders(const std::string& base, const std::string& data_file, account_set_t& accounts) {
  std::error_code error;
  if (base.empty() || !fs::is_directory(base, error)) return;
  win::for_each_directory_entry(base.c_str(), [&](std::string_view name) {
    const fs::path folder = fs::path(base) / name;
    if (!fs::is_directory(folder, error)) return;
    const fs::path data = folder / data_file;
    if (fs::exists(data, error) && !fs::is_directory(data, error)) accounts.insert(std::string(name));
  });
}

void collect_qq_accounts(account_set_t& accounts) {
  const std::string documents = get_documents_folder();
  scan_account_folders(special_folder(CSIDL_LOCAL_APPDATA) + "Tencent/Users", "QQ/Misc.db", accounts);
  scan_account_folders(special_folder(CSIDL_APPDATA) + "Tencent/Users", "QQ/Misc.db", accounts);
  scan_account_folders(documents + "Tencent Files", "Misc.db", accounts);
  scan_account_folders(documents + "Tencent Files", "nt_qq/nt_db/misc.db", accounts);
}

// Adds the non-empty "AccountName" of every account in Steam's login file. A file that is not
// a regular file, or that the reader rejects, adds nothing.
void collect_steam_accounts(const fs::path& steam_folder, account_set_t& accounts) {
  try {
    const auto root = tyti::vdf::parse_file(steam_folder / "config/loginusers.vdf");
    for (const auto& [id, account] : root.children) {
      const auto name = account->attributes.find("AccountName");
      if (name != account->attributes.end() && !name->second.empty()) accounts.insert(name->second);
    }
  } catch (const std::exception&) {
  }
}

// Whether a Steam client of `user` is read: root's, this program's user's or the desktop
// user's (looked up once, when first needed), never another account's.
bool steam_user_trusted(std::uint32_t user, std::optional<std::optional<std::uint32_t>>& desktop_user) {
  if (user == 0 || user == geteuid()) return true;
  if (!desktop_user) {
    const auto found = win::find_desktop_user();
    desktop_user = found ? std::optional<std::uint32_t>(found->uid) : std::nullopt;
  }
  return *desktop_user == user;
}

// The folder of the first running Steam client's executable whose user is trusted; empty when
// there is none or its executable cannot be read.
fs::path steam_folder() {
  std::optional<std::optional<std::uint32_t>> desktop_user;
  for (const auto id : sys_util::find_process_ids(steam_process)) {
    const auto process = win::process::open(id);
    const auto user = process ? process->user_id() : std::nullopt;
    if (!user || !steam_user_trusted(*user, desktop_user)) continue;
    const std::string exe = process->exe_path();
    return exe.empty() ? fs::path() : fs::path(exe).parent_path();
  }
  return {};
}

void read_partner_id(account_set_t& accounts) {
  const std::string id = sys_util::read_hklm_string(partner_key, "uid");
  if (!id.empty() && id != "0") accounts.insert(wstring_to_utf8(cp936_to_wstring(id)));
}

Json::Value as_array(const account_set_t& accounts) {
  Json::Value array(Json::arrayValue);
  for (const auto& account : accounts) array.append(account);
  return array;
}

}  // namespace

std::string base_api_t::detect_auto_cond(const std::string&) {
  const bool qq = sys_util::find_process_id(qq_process) != 0;
  const bool steam = sys_util::find_process_id(steam_process) != 0;
  account_set_t partner;
  read_partner_id(partner);
  const bool wsk = !partner.empty();
  Json::Value data(Json::objectValue);
  data["qq"] = qq ? 1 : 0;
  data["steam"] = steam ? 1 : 0;
  data["wsk"] = wsk ? 1 : 0;
  return api_reply(qq || steam || wsk ? 0 : -1, "", data);
}

std::string base_api_t::detect_auto_login(const std::string&) {
  account_set_t qq;
  account_set_t steam;
  account_set_t partner;
  collect_qq_accounts(qq);
  if (const fs::path folder = steam_folder(); !folder.empty()) collect_steam_accounts(folder, steam);
  read_partner_id(partner);
  const int code = qq.empty() && steam.empty() && partner.empty() ? -1 : 0;
  if (!sys_util::is_process_running(qq_process)) {
    qq.clear();
    logger::log_format(state_->log, logger::level_t::info, "No QQ processes running.");
  }
  Json::Value data(Json::objectValue);
  data["qq"] = as_array(qq);
  data["steam"] = as_array(steam);
  data["wsk"] = as_array(partner);
  return api_reply(code, "", data);
}

}  // namespace zorvik
