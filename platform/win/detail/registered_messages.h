#pragma once
#include "platform/win/types.h"

namespace win::detail {

// The session-wide number of a message name (see RegisterWindowMessageW).
UINT register_message_name(LPCWSTR name);

}  // namespace win::detail
