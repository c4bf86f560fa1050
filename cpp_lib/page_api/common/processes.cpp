// Processes and games.
#include <cctype>
#include <chrono>
#include <thread>

#include "cpp_lib/framework/constants.h"
#include "cpp_lib/framework/masked.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "cpp_lib/page_api/common/page_call.h"
#include "cpp_lib/page_api/common/page_handlers.h"
#include "cpp_lib/page_api/common/process_helpers.h"
#include "platform/win/core/process.h"
#include "platform/win/core/shell.h"

namespace zorvik {

namespace {

// The pause kill_and_wait takes after killing, so the killed instances can end before the new one
// is created; it blocks the calling thread for that whole second.
constexpr auto wait_after_kill = std::chrono::seconds(1);
// Registry key whose InstDir value start_game reads to find the folder holding prerun.exe.
const std::string game_client_key = std::string(cafe_registry_key) + "\\marlclient";
// The game menu on the café's game disk B:, which is mounted at /mnt/b.
constexpr wchar_t game_menu_program[] = L"/mnt/b/dvclient64/dvmenu64.exe";

// JSON truthiness: true, a non-zero number, a non-empty string, array or object.
bool is_truthy(const Json::Value& value) {
  // Examples: false, 0 and 0.0 give false; "0" gives true, because only a string's emptiness
  // counts; [] and {} give false; null falls to the default and gives false.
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

std::string open_url(const std::string& url) {
  // Each outcome becomes a reply whose data is written as text; both kinds of opening answer code
  // 0, and only by_shell has empty data.
  switch (open_with_fallback(url)) {
    case url_opened_t::by_shell: return api_reply(0, "", "", true);
    case url_opened_t::too_long: return api_reply(-1, "url addr too long", "fail", true);
    case url_opened_t::by_fallback: return api_reply(0, "", "fail", true);
    case url_opened_t::not_opened: break;
  }
  return api_reply(-1, "open default browser fail", "fail", true);
}

std::string start_program(const std::string& path, const std::string& params, bool is_restart,
                          text_map_t& process_params, const logger::log_callback_t& log) {
  const std::wstring wide_path = utf8_to_wstring(path);
  // Both lines log params clipped: first as received, then after a UTF-8 to wide and back round
  // trip, so a difference between them shows text the conversion changed.
  logger::log_format(log, logger::level_t::debug, "before transfer:%s", logger::clipped(params));
  logger::log_format(log, logger::level_t::debug, "after transfer:%s",
                     logger::clipped(wstring_to_utf8(utf8_to_wstring(params))));

  const std::wstring name = win::executable_base_name(wide_path);
  // Running is judged by the executable's base name alone, so any process with that file name
  // counts. Without is_restart the call answers success and starts nothing; with it, the processes
  // of that name are killed and the thread waits 1 s.
  if (sys_util::is_process_running(name)) {
    if (!is_restart) return api_reply(0, "", "");
    kill_and_wait(name);
  }
  std::string arguments = params;
  // Only when the params contain "ver" are the arguments passed through strip_newlines_replace_all
  // with the quote and backslash-quote pair; the untouched params are what gets stored below.
  if (utf8_to_wstring(params).find(L"ver") != std::wstring::npos) {
    strip_newlines_replace_all(arguments, "\"", "\\\"");
  }
  if (!started(sys_util::create_process(wide_path, utf8_to_wstring(arguments), true))) {
    // The message is the context joined to the arguments with no separator, e.g. arguments "-x"
    // give "zorvik::base_api_t::impl::run_process-x".
    return api_reply(-1, "zorvik::base_api_t::impl::run_process" + arguments, "fail");
  }
  // A started program's params are filed under its base name in UTF-8; empty params leave the map
  // as it was.
  if (!params.empty()) process_params.set(wstring_to_utf8(name), params);
  return api_reply(0, "", "");
}

std::string start_game(const std::string& gid) {
  // The two adjacent literals join into one message, "zorvik::base_api_t::impl::run_gamegid is
  // empty".
  if (gid.empty()) return api_reply(-1, "zorvik::base_api_t::impl::run_game" "gid is empty", "fail", true);
  const std::wstring wide_gid = utf8_to_wstring(gid);
  // The game menu's argument form, used when no client folder is found.
  std::wstring arguments = L"/gid=" + wide_gid;

  // The client folder comes from InstDir, decoded as code page 936; an empty value skips
  // prerun.exe altogether.
  std::wstring folder = cp936_to_wstring(sys_util::read_hklm_string(game_client_key, "InstDir"));
  if (!folder.empty()) {
    // A separator is added unless the folder already ends in '/', '\\' or ':', e.g. "D:\\Games"
    // gives "D:\\Games/prerun.exe".
    if (folder.back() != L'/' && folder.back() != L'\\' && folder.back() != L':') folder += L'/';
    // From here the arguments are a space then the gid, and the menu below gets this form too when
    // prerun.exe does not start.
    arguments = L" " + wide_gid;
    if (started(sys_util::create_process(folder + L"prerun.exe", arguments, true))) {
      return api_reply(0, "suc", "suc");
    }
  }
  if (started(sys_util::create_process(game_menu_program, arguments, true))) return api_reply(0, "suc", "suc");
  return api_reply(-1, "zorvik::base_api_t::impl::run_game" "[dvmenu64]run fail," + wstring_to_utf8(arguments),
                   "fail");
}

}  // namespace

void kill_and_wait(const std::wstring& name) {
  sys_util::kill_process_by_name(name);
  std::this_thread::sleep_for(wait_after_kill);
}

bool is_game_link(const std::string& url) {
  const auto starts_with = [&url](const std::string& prefix) {
    const std::size_t scheme_end = prefix.find(':');
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      const auto a = static_cast<unsigned char>(url[i]);
      const auto b = static_cast<unsigned char>(prefix[i]);
      if (i < scheme_end ? std::tolower(a) != std::tolower(b) : a != b) return false;
    }
    return true;
  };
  return starts_with("h5game://gid=") || starts_with("trn://gid=");
}

url_opened_t open_with_fallback(const std::string& url) {
  const std::wstring wide_url = utf8_to_wstring(url);
  // The shell is tried first whatever the length; the byte limit applies only to the fallback, so
  // a 5000-byte URL the shell refuses yields too_long without the browser being tried.
  if (shell_open(wide_url)) return url_opened_t::by_shell;
  if (url.size() > max_url_bytes) return url_opened_t::too_long;
  // The fallback browser lives under the program files folder and gets the whole URL as its single
  // argument.
  const std::wstring browser = sys_util::get_program_files_dir() + L"Internet Explorer/iexplore.exe";
  if (shell_start_program(browser, {wide_url}, L"")) return url_opened_t::by_fallback;
  return url_opened_t::not_opened;
}

namespace page_handlers {

std::string open_default_browser(const std::string& params) {
  // Bad JSON or a thrown error answers -1, with the context followed by the raw params as the
  // message and empty data written as text.
  return page_call(params, failure_with_params("zorvik::base_api_t::open_default_browser", "", true),
                   [](const Json::Value& request) { return open_url(as_string(request, "url")); });
}

std::string run_monitor(const std::string& params,
                        const std::function<std::string(const std::string& path, const std::string& params)>& run) {
  return page_call(params, failure_with_params("zorvik::base_api_t::run_monitor", ""), [&run](const Json::Value& request) {
    // The caller-supplied run decides everything; it is called inside page_call, so the reference
    // to it is not kept past this call.
    return run(as_string(request, "path"), as_string(request, "params"));
  });
}

std::string run_process(const std::string& params, text_map_t& process_params, const logger::log_callback_t& log) {
  return page_call(params, failure_with_params("zorvik::base_api_t::run_process", ""), [&](const Json::Value& request) {
    // An absent is_restart reads as null and so as false; a string "0" is non-empty and so means
    // restart.
    return start_program(as_string(request, "path"), as_string(request, "params"), is_truthy(request["is_restart"]),
                         process_params, log);
  });
}

std::string run_game(const std::string& params) {
  return page_call(params, failure_with_params("zorvik::base_api_t::run_game", Json::Value(), true),
                   [](const Json::Value& request) {
                     // gid is read first, so a non-text gid fails before the other members are
                     // checked.
                     const std::string gid = as_string(request, "gid");
                     // path, params and desc are not used, but a request holding them as no text is refused.
                     for (const char* unused : {"path", "params", "desc"}) as_string(request, unused);
                     // A non-empty xygt answers success without starting anything.
                     if (!as_string(request, "xygt").empty()) return api_reply(0, "", "");
                     return start_game(gid);
                   });
}

}  // namespace page_handlers
}  // namespace zorvik
