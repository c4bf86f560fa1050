// register_hotkeys and register_down_and_up_hotkeys: parse the keys, hand them to the main window.
#include "app_olvane/page_api/hotkeys.h"

#include "app_olvane/page_api/base_api.h"
#include "app_olvane/page_api/base_api_impl.h"

namespace zorvik {

std::string base_api_t::register_hotkeys_by_mode(const std::string& params, hotkey_mode_t mode) {
  const UINT message = mode == hotkey_mode_t::system ? WM_DESK_REGISTER_HOTKEY : WM_REGISTER_HOTKEY_EX;
  return send_hotkey_request(params, state_->log, main_window(), message);
}

}  // namespace zorvik
