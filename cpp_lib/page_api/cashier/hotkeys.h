#pragma once
// The hotkey page calls hand their work to the main window, which owns the registrations.
#include "cpp_lib/page_api/common/hotkey_request.h"
#include "platform/win/types.h"

namespace zorvik {

// wParam: address of a hotkey_record_t, valid until the send returns.
inline constexpr UINT WM_REGISTER_HOTKEY = 2031;
// wParam: address of a std::string holding the oper, valid until the send returns.
inline constexpr UINT WM_UNREGISTER_HOTKEY = 2032;

}  // namespace zorvik
