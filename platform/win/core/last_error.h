#pragma once
// The calling thread's last error value, as GetLastError/SetLastError keep it.

#include "platform/win/win_types.h"

#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INVALID_NAME 123u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_NOT_OWNER 288u
#define ERROR_MAPPED_ALIGNMENT 1132u
#define ERROR_TIMEOUT 1460u

DWORD GetLastError();
void SetLastError(DWORD error);

namespace win {

// The Windows error value that stands for a Linux errno value.
DWORD error_from_errno(int errno_value);

}  // namespace win
