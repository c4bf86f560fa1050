// Processes and games.
#include <chrono>
#include <thread>

#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/api_reply.h"
#include "cpp_lib/page_api/base_api.h"
#include "cpp_lib/page_api/base_api_impl.h"
#include "cpp_lib/page_api/monitor_channel.h"
#include "platform/win/process.h"
#include "platform/win/shell.h"

namespace zorvik {

namespace {

// Longest URL, in UTF-8 bytes, handed to the fallback browser once the shell open has failed.
constexpr std::size_t max_url_bytes = 4096;
// The pause after a kill gives the old instance time to exit before the new one is created.
constexpr auto wait_after_kill = std::chrono::seconds(1);
constexpr char game_client_key[] = "SOFTWARE\\{6C21D0A7-93F5-4e2a-A16D-2B9E7C40D318}\\marlclient";
constexpr wchar_t game_menu_program[] = L"B:/dvclient64/dvmenu64.exe";

// JSON truthiness: true, a non-zero number, a non-empty string, array or object.
bool is_truthy(const Json::Value& value) {
  // Null and any other type count as false, so a missing `is_restart` means no restart. For
  // example, 0.0 and "" are false, while "0" and [0] are true.
  switch (value.type()) {
    case Json::booleanValue: return value.asBool();
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue: return value.asDouble() != 0.0;
    case Json::stringValue: return !value.asString().empty();
    case Json::arrayValue:
    case Json::objectValue: return !value.empty();
    default: return false;
  }
}

// A start counts as successful only when create_process returned a process handle.
bool started(const sys_util::process_t& process) { return process.handle != nullptr; }

// Makes way for a new instance of the program at `path`: kills the running ones and waits.
void kill_and_wait(const std::wstring& name) {
  // The one-second wait follows the kill whether or not any process was found.
  sys_util::kill_process_by_name(name);
  std::this_thread::sleep_for(wait_after_kill);
}

}  // namespace

// Failure replies use the method name with the raw request text appended as their message.
std::string base_api_t::open_default_browser(const std::string& params) {
  const std::string failure_msg = "zorvik::base_api_t::open_default_browser" + params;
  const auto request = parse_json_object(params);
  if (!request) return api_reply(-1, failure_msg, "", true);
  try {
    return state_->open_default_browser(as_string(*request, "url"));
  } catch (const std::exception&) {
    return api_reply(-1, failure_msg, "", true);
  }
}

// The shell's default handler is tried first. The length limit is checked only after that fails,
// so a long URL can still open through the shell. The fallback starts Internet Explorer from
// Program Files with the URL as its only argument.
std::string base_api_t::impl::open_default_browser(const std::string& url) {
  if (shell_open(utf8_to_wstring(url))) return api_reply(0, "", "", true);
  if (url.size() > max_url_bytes) return api_reply(-1, "url addr too long", "fail", true);
  const std::wstring browser = sys_util::get_program_files_dir() + L"Internet Explorer/iexplore.exe";
  if (shell_start_program(browser, {utf8_to_wstring(url)}, L"")) return api_reply(0, "", "fail", true);
  return api_reply(-1, "open default browser fail", "fail", true);
}

std::string base_api_t::run_monitor(const std::string& params) {
  const std::string failure_msg = "zorvik::base_api_t::run_monitor" + params;
  const auto request = parse_json_object(params);
  if (!request) return api_reply(-1, failure_msg, "");
  try {
    return state_->run_monitor(as_string(*request, "path"), as_string(*request, "params"));
  } catch (const std::exception&) {
    return api_reply(-1, failure_msg, "");
  }
}

// The second space-separated word of params goes to the monitor channel, or "0" when there are
// fewer than two words. For example, "run 7 x" sends "7". This notification happens before any
// process check, so it is sent even when the start later fails.
std::string base_api_t::impl::run_monitor(const std::string& path, const std::string& params) {
  const std::wstring wide_path = utf8_to_wstring(path);
  const std::wstring wide_params = utf8_to_wstring(params);
  logger::log_format(log, logger::level_t::debug, "before transfer:%s", params);
  logger::log_format(log, logger::level_t::debug, "after transfer:%s", sys_util::wstring_to_cp936(wide_params));

  const auto words = sys_util::split(params, ' ');
  notify_monitor(words.size() >= 2 ? words[1] : "0", monitor_push_id, monitor_store_id);

  const std::wstring name = win::executable_base_name(wide_path);
  // A running program whose path contains tarnmon2.exe is left alone and answered with code 0. Any
  // other running program with that base name is killed and then started again.
  if (sys_util::is_process_running(name)) {
    if (path.find("tarnmon2.exe") != std::string::npos) return api_reply(0, "", "fail", true);
    kill_and_wait(name);
  }
  if (started(sys_util::create_process(wide_path, wide_params, false))) return api_reply(0, "", "fail", true);
  return api_reply(-1, "zorvik::base_api_t::impl::run_monitor" + params, "fail", true);
}

// `is_restart` follows JSON truthiness, so true, 1 and "yes" all request a restart.
std::string base_api_t::run_process(const std::string& params) {
  const std::string failure_msg = "zorvik::base_api_t::run_process" + params;
  const auto request = parse_json_object(params);
  if (!request) return api_reply(-1, failure_msg, "");
  try {
    return state_->run_process(as_string(*request, "path"), as_string(*request, "params"),
                               is_truthy((*request)["is_restart"]));
  } catch (const std::exception&) {
    return api_reply(-1, failure_msg, "");
  }
}

std::string base_api_t::impl::run_process(const std::string& path, const std::string& params,
                                          bool is_restart) {
  const std::wstring wide_path = utf8_to_wstring(path);
  logger::log_format(log, logger::level_t::debug, "before transfer:%s", params);
  logger::log_format(log, logger::level_t::debug, "after transfer:%s",
             sys_util::wstring_to_cp936(utf8_to_wstring(params)));

  const std::wstring name = win::executable_base_name(wide_path);
  // Without a restart request, an already running program counts as success: nothing is started,
  // and its stored params stay as they were.
  if (sys_util::is_process_running(name)) {
    if (!is_restart) return api_reply(0, "", "");
    kill_and_wait(name);
  }
  std::string arguments = params;
  // Only arguments that contain "ver" pass through strip_newlines_replace_all, which is given a
  // double quote and a backslash-quote as the text to replace and its replacement. Any other
  // arguments pass unchanged.
  if (utf8_to_wstring(params).find(L"ver") != std::wstring::npos) {
    strip_newlines_replace_all(arguments, "\"", "\\\"");
  }
  if (!started(sys_util::create_process(wide_path, utf8_to_wstring(arguments), true))) {
    return api_reply(-1, "zorvik::base_api_t::impl::run_process" + arguments, "fail");
  }
  // The unmodified params are remembered under the executable's base name for
  // query_process_params. Empty params leave any earlier entry in place.
  if (!params.empty()) process_params.set(wstring_to_utf8(name), params);
  return api_reply(0, "", "");
}

std::string base_api_t::run_game(const std::string& params) {
  const std::string failure_msg = "zorvik::base_api_t::run_game" + params;
  const auto request = parse_json_object(params);
  if (!request) return api_reply(-1, failure_msg, Json::Value(), true);
  try {
    const std::string gid = as_string(*request, "gid");
    // path, params and desc are not used, but a request holding them as no text is refused.
    for (const char* unused : {"path", "params", "desc"}) as_string(*request, unused);
    // A non-empty `xygt` makes the call succeed without starting anything.
    if (!as_string(*request, "xygt").empty()) return api_reply(0, "", "");
    return state_->run_game(gid);
  } catch (const std::exception&) {
    return api_reply(-1, failure_msg, Json::Value(), true);
  }
}

// When the registry gives an install folder, prerun.exe there receives " <gid>". Without a folder,
// the fixed menu program receives "/gid=<gid>". If the folder exists but prerun.exe fails to
// start, the menu program is started with the " <gid>" form, because `arguments` was already
// replaced.
std::string base_api_t::impl::run_game(const std::string& gid) {
  if (gid.empty()) return api_reply(-1, "zorvik::base_api_t::impl::run_game" "gid is empty", "fail", true);
  const std::wstring wide_gid = utf8_to_wstring(gid);
  std::wstring arguments = L"/gid=" + wide_gid;

  // The registry string is read as code page 936 text; an empty result means there is no install
  // folder.
  std::wstring folder = cp936_to_wstring(sys_util::read_hklm_string(game_client_key, "InstDir"));
  if (!folder.empty()) {
    // A separator is added unless the folder already ends in a slash, a backslash or a drive
    // colon. For example, "C:\games" becomes "C:\games/".
    if (folder.back() != L'/' && folder.back() != L'\\' && folder.back() != L':') folder += L'/';
    arguments = L" " + wide_gid;
    if (started(sys_util::create_process(folder + L"prerun.exe", arguments, true))) {
      return api_reply(0, "suc", "suc");
    }
  }
  if (started(sys_util::create_process(game_menu_program, arguments, true))) return api_reply(0, "suc", "suc");
  return api_reply(-1, "zorvik::base_api_t::impl::run_game" "[dvmenu64]run fail," + wstring_to_utf8(arguments),
                   "fail");
}

// Replies with an object whose "path" is the application directory as UTF-8.
std::string base_api_t::app_path(const std::string&) {
  Json::Value data(Json::objectValue);
  data["path"] = wstring_to_utf8(sys_util::get_app_dir());
  return api_reply(0, "", data);
}

}  // namespace zorvik
