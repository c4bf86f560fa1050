#pragma once
// The hotkey page calls hand their work to the main window, which owns the registrations.
#include <cstdint>
#include <string>

#include "platform/win/types.h"

namespace zorvik {

// wParam: address of a hotkey_record_t, valid until the send returns.
inline constexpr UINT WM_REGISTER_HOTKEY = 2031;
// wParam: address of a std::string holding the oper, valid until the send returns.
inline constexpr UINT WM_UNREGISTER_HOTKEY = 2032;

// A hotkey a page asks for: the page's operation name, the virtual key and RegisterHotKey's
// modifier flags.
struct hotkey_record_t {
  std::string oper;
  std::int32_t vk;
  std::int32_t modifiers;
};

}  // namespace zorvik
