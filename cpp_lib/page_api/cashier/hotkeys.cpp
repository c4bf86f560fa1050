// The hotkey page calls: parse the combination and hand it to the main window.
#include "cpp_lib/page_api/cashier/hotkeys.h"

#include "cpp_lib/page_api/cashier/base_api.h"
#include "cpp_lib/page_api/cashier/base_api_impl.h"
#include "platform/win/messages.h"

namespace zorvik {

// Unregistering first removes the oper's previous hotkey before the new one is registered. Both
// outcomes are dropped, so the page always gets the okay reply.
std::string base_api_t::register_hotkeys(const std::string& params) {
  unregister_hotkey(params);
  register_hotkey(params);
  return hotkey_okay_reply();
}

std::string base_api_t::register_hotkey(const std::string& params) {
  // Hands the parameter text, the log, the main window and WM_REGISTER_HOTKEY to
  // send_hotkey_request and returns its answer.
  return send_hotkey_request(params, state_->log, main_window(), WM_REGISTER_HOTKEY);
}

std::string base_api_t::unregister_hotkey(const std::string& params) {
  return hotkey_page_call(params, state_->log, "unregister hotkeys parse params error.",
                          [this](const hotkey_keys_t& request) {
                            // The oper is copied to a local because its address travels in wParam.
                            // SendMessageW waits until the window has handled the message, so the
                            // local outlives every use.
                            std::string oper = request.oper;
                            SendMessageW(main_window(), WM_UNREGISTER_HOTKEY, reinterpret_cast<WPARAM>(&oper), 0);
                            return hotkey_okay_reply();
                          });
}

}  // namespace zorvik
