#pragma once
// Making way for the café's update machinery: the upgrade request and the service settings.
#include <functional>
#include <string>

#include "cpp_lib/framework/logger.h"
#include "cpp_lib/framework/outbound_http.h"
#include "platform/win/windows.h"

namespace zorvik {

// Main-window message carrying the body of "/upgrade_version" (wParam: NUL-terminated text).
inline constexpr UINT WM_CASHIER_UPGRADE = 2030;

// The most an upgrade answer may hold: far above any real answer.
inline constexpr std::size_t max_upgrade_answer = 1 << 20;

// GETs "/upgrade_version" from the café server over HTTP (redirects followed) and, on status
// 200, sends the body to `main_wnd` as WM_CASHIER_UPGRADE; otherwise logs a warning and its cause.
// `stop` (may be null) cancels the request.
void request_upgrade_version(const std::string& server_ip, const std::string& api_port, HWND main_wnd,
                             const logger::log_callback_t& log, outbound::stop_t* stop = nullptr);

// Starts "../../qysvcset64.exe -autorun" beside the executable's folder and then calls
// `quit_main_process`. Nothing happens when the program is missing or does not start.
void launch_svcset_and_quit(const std::function<void()>& quit_main_process);

}  // namespace zorvik
