/*
 * Keeps a per-thread Windows-style last error and turns Linux errno values into Windows error
 * codes.
 */
#include "platform/win/core/last_error.h"

#include <cerrno>

namespace {
// Being thread_local, each thread starts at ERROR_SUCCESS and sees only its own value.
thread_local DWORD t_last_error = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_last_error; }

void SetLastError(DWORD error) { t_last_error = error; }

namespace win {

DWORD error_from_errno(int errno_value) {
  switch (errno_value) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM:
    // A full disk also reads as ERROR_NOT_ENOUGH_MEMORY.
    case ENOSPC: return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    // Any errno not listed becomes ERROR_INVALID_PARAMETER.
    default: return ERROR_INVALID_PARAMETER;
  }
}

}  // namespace win
