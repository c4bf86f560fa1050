/*
 * Sends the café server's upgrade answer to the main window, and hands over to the
 * service-settings program. request_upgrade_version makes a GET that follows redirects to any
 * origin under a short deadline and an answer-size cap. It logs a warning and the cause on any
 * failure or non-200 status. launch_svcset_and_quit resolves a path two folders up from the app
 * folder and calls the quit callback only after the program starts.
 */
#include "cpp_lib/page_api/cashier/upgrade.h"

#include <filesystem>

#include "cpp_lib/framework/outbound_http.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "platform/win/core/shell.h"

namespace zorvik {

void request_upgrade_version(const std::string& server_ip, const std::string& api_port, HWND main_wnd,
                             const logger::log_callback_t& log, outbound::stop_t* stop) {
  outbound::request_t request;
  request.url = "http://" + outbound::url_host(server_ip) + ":" + api_port + "/upgrade_version";
  request.redirects = outbound::redirects_t::any_origin;
  const auto response = outbound::exchange(request, {outbound::short_call_deadline, max_upgrade_answer}, stop);
  if (!response || response.status != 200) {
    logger::log_format(log, logger::level_t::warning, "request upgrade version failed.");
    outbound::log_cause(log, logger::level_t::warning, request, outbound::cause_of(response));
    return;
  }
  const std::string& body = response.body;
  // SendMessageW waits until the window has handled the message, so the body's buffer stays valid
  // while the receiver reads it.
  SendMessageW(main_wnd, WM_CASHIER_UPGRADE, reinterpret_cast<WPARAM>(body.c_str()), 0);
}

void launch_svcset_and_quit(const std::function<void()>& quit_main_process) {
  const std::filesystem::path path(wstring_to_utf8(sys_util::get_app_dir() + L"../../qysvcset64.exe"));
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return;
  const std::filesystem::path program = std::filesystem::weakly_canonical(std::filesystem::absolute(path), error);
  if (error) return;
  if (shell_start_program(utf8_to_wstring(program.string()), {L"-autorun"},
                          utf8_to_wstring(program.parent_path().string()))) {
    quit_main_process();
  }
}

}  // namespace zorvik
