/*
 * Keeps one process-wide table from HANDLE values to shared kernel objects, guarded by a single
 * mutex. CloseHandle takes the entry out and drops the object's reference after the lock is
 * released. WaitForSingleObject holds its own reference from find, so a handle closed during the
 * wait keeps its object alive until the wait returns.
 */
#include "platform/win/core/handles.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/win/detail/static_instance.h"
#include "platform/win/core/last_error.h"

namespace win {
namespace {

class handle_table {
 public:
  HANDLE add(std::shared_ptr<kernel_object> object) {
    std::lock_guard lock(mutex_);
    // Values rise by 4 (4, 8, 12, ...), and a closed value is not handed out again unless the
    // counter wraps.
    next_value_ += 4;  // never 0 and never INVALID_HANDLE_VALUE, like Windows handles
    HANDLE handle = reinterpret_cast<HANDLE>(next_value_);
    objects_.emplace(handle, std::move(object));
    return handle;
  }

  std::shared_ptr<kernel_object> find(HANDLE handle) {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(handle);
    return it == objects_.end() ? nullptr : it->second;
  }

  std::unordered_map<HANDLE, std::shared_ptr<kernel_object>> take_all() {
    std::lock_guard lock(mutex_);
    // The returned map owns the objects, so they are destroyed in the caller after the lock is
    // gone; close_all_handles discards the map at once.
    return std::exchange(objects_, {});
  }

  // Removes the handle; the object is released by the caller, outside the table's lock.
  std::shared_ptr<kernel_object> take(HANDLE handle) {
    std::lock_guard lock(mutex_);
    auto node = objects_.extract(handle);
    return node ? std::move(node.mapped()) : nullptr;
  }

 private:
  std::mutex mutex_;
  std::uintptr_t next_value_ = 0;
  std::unordered_map<HANDLE, std::shared_ptr<kernel_object>> objects_;
};

handle_table& handles() {
  return detail::static_instance<handle_table>();  // outlives every static object that closes handles
}

}  // namespace

void close_all_handles() { handles().take_all(); }

// The default for objects that cannot be waited on.
DWORD kernel_object::wait(DWORD) {
  SetLastError(ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}

HANDLE add_handle(std::shared_ptr<kernel_object> object) { return handles().add(std::move(object)); }

std::shared_ptr<kernel_object> find_handle(HANDLE handle) { return handles().find(handle); }

}  // namespace win

BOOL CloseHandle(HANDLE handle) {
  auto object = win::handles().take(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // `object` drops the last table reference here, outside the table lock, so a destructor that
  // closes other handles does not block on the non-recursive mutex.
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto object = win::find_handle(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  // The wait runs without the table lock, so other handle calls continue meanwhile.
  return object->wait(milliseconds);
}
