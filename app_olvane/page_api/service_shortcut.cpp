/*
 * Maps a fixed table of service keys to display names and numbers, writes desktop entries that
 * start this program with a command and a key, and removes such entries again. The constructor
 * copies the table into the two public maps. create_shortcut searches for the key of a display
 * name, looks up that key's number, and passes the negated number to the optional icon callback.
 * delete_service_shortcuts reads the desktop folder directly and removes only entries whose target
 * is this program's own path.
 */
#include "app_olvane/page_api/service_shortcut.h"

#include <filesystem>
#include <system_error>

#include "app_olvane/page_api/system_utils.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "platform/win/core/shell.h"

namespace zorvik {

namespace {

struct service_t {
  const wchar_t* key;
  const wchar_t* display_name;
  int number;
};

// Keys must stay unique, because the constructor's emplace keeps only the first entry of a
// repeated key. The numbers are negative, so create_shortcut's -number is positive: -191 asks the
// icon callback for 191.
constexpr service_t services[] = {
    {L"call_admin", L"呼叫网管", -191},     {L"activity_center", L"活动中心", -192},
    {L"goods_order", L"购物点餐", -193},    {L"bar_notice", L"网吧公告", -194},
    {L"msg_board", L"留言板", -195},        {L"net_charge", L"网费充值", -196},
    {L"reward_waiter", L"员工打赏", -207},  {L"goods_order1", L"商品满减", -208},
    {L"goods_order2", L"商品折扣", -209},   {L"goods_order3", L"商品秒杀", -210},
    {L"online_rewards", L"在线奖励", -211},
};

// The folder and name are joined with "/" whatever the folder ends with, so a folder of "/d/"
// gives "/d//name.desktop".
std::wstring shortcut_file(const std::wstring& folder, const std::wstring& display_name) {
  return folder + L"/" + display_name + L".desktop";
}

}  // namespace

service_shortcut_t::service_shortcut_t(icon_file_t icon_file) : icon_file_(std::move(icon_file)) {
  for (const service_t& service : services) {
    display_names.emplace(service.key, service.display_name);
    service_numbers.emplace(service.key, service.number);
  }
}

// This is a linear search over the values. If two keys shared a display name, the first key in key
// order would win.
std::wstring service_shortcut_t::key_for_display_name(const std::wstring& display_name) const {
  for (const auto& [key, name] : display_names) {
    if (name == display_name) return key;
  }
  return {};
}

int service_shortcut_t::number_for_key(const std::wstring& key) const {
  const auto found = service_numbers.find(key);
  return found == service_numbers.end() ? 0 : found->second;
}

std::wstring service_shortcut_t::key_for_number(int number) const {
  std::wstring match;
  for (const auto& [key, value] : service_numbers) {
    if (value == number) match = key;
  }
  return match;
}

bool service_shortcut_t::create_shortcut(const std::wstring& display_name, const std::wstring& folder) const {
  const std::wstring key = key_for_display_name(display_name);
  const int number = number_for_key(key);
  // An unknown display name leaves the key empty and the number 0, and the call returns false
  // before anything is written.
  if (folder.empty() || key.empty() || number == 0) return false;
  shell_link_t link;
  link.target = sys_util::get_app_path();
  link.arguments = {L"command", key};
  link.description = display_name;
  // This keeps everything before the last '/' of the program path. With no '/', rfind gives npos
  // and the whole path is kept.
  link.working_folder = link.target.substr(0, link.target.rfind(L'/'));
  if (icon_file_) link.icon = icon_file_(-number);
  return save_shell_link(link, shortcut_file(folder, display_name)) == 0;
}

void delete_service_shortcuts(const std::vector<std::wstring>& display_names) {
  const std::wstring own = sys_util::get_app_path();
  const std::wstring desktop = sys_util::get_desktop_path();
  if (own.empty() || desktop.empty()) return;
  for (const std::wstring& display_name : display_names) {
    const std::wstring file = shortcut_file(desktop, display_name);
    // Entries named like a service that start another program, or whose target cannot be read, are
    // left in place.
    if (read_shell_link_target(file) != own) continue;
    std::error_code error;
    std::filesystem::remove(wstring_to_utf8(file), error);
  }
}

}  // namespace zorvik
