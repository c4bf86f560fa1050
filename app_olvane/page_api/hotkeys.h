#pragma once
// The messages the hotkey page calls send to olvane's main window.
#include "cpp_lib/page_api/common/hotkey_request.h"
#include "platform/win/types.h"

namespace zorvik {

// What wParam of both messages points to, valid until the send returns.
using hotkey_request_t = hotkey_record_t;

// A system hotkey: each press is pushed once.
inline constexpr UINT WM_DESK_REGISTER_HOTKEY = 2030;
// A key of the keyboard hook: oper is "key-down text,key-up text".
inline constexpr UINT WM_REGISTER_HOTKEY_EX = 2031;

}  // namespace zorvik
