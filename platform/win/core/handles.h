#pragma once
// Kernel-object handles: HANDLE values that stand for objects of the platform layer.

#include <memory>

#include "platform/win/win_types.h"

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

// Closes a handle; the object ends when its last handle (and, for mappings, its last view) is gone.
BOOL CloseHandle(HANDLE handle);
// Waits until the object is signalled or `milliseconds` passed (INFINITE: no limit).
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

namespace win {

// Base of every object a HANDLE can stand for.
class kernel_object {
 public:
  virtual ~kernel_object() = default;
  // WaitForSingleObject on this object; objects that cannot be waited on fail.
  virtual DWORD wait(DWORD milliseconds);
};

// Files an object and returns its new handle.
HANDLE add_handle(std::shared_ptr<kernel_object> object);

// The object a handle stands for, or null (with ERROR_INVALID_HANDLE) when the handle is
// unknown or stands for an object of another type.
template <typename T>
std::shared_ptr<T> find_handle_object(HANDLE handle);

std::shared_ptr<kernel_object> find_handle(HANDLE handle);

// Closes every handle of the process.
void close_all_handles();

}  // namespace win

#include "platform/win/core/last_error.h"

template <typename T>
std::shared_ptr<T> win::find_handle_object(HANDLE handle) {
  auto object = std::dynamic_pointer_cast<T>(find_handle(handle));
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}
