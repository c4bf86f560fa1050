/*
 * Detects a second running copy through a session-wide named mutex, and reads a window handle that
 * a running copy stored at the start of a named file mapping.
 */
#include "app_shared/single_instance.h"

#include <cstdint>
#include <cstring>

#include "cpp_lib/framework/text_convert.h"
#include "platform/win/core/handles.h"
#include "platform/win/core/last_error.h"
#include "platform/win/core/named_objects.h"

std::optional<HANDLE> take_instance_mutex(const logger::log_callback_t& log, const std::string& app_name) {
  const std::wstring mutex_name = cp936_to_wstring(app_name) + L"_mutex";
  HANDLE mutex = CreateMutexW(nullptr, TRUE, mutex_name.c_str());
  // Read at once, before another call can overwrite the last error. CreateMutexW returns a valid
  // handle even when the mutex already exists, and only this code tells the two cases apart.
  const DWORD error = GetLastError();
  if (!mutex) {
    logger::log_format(log, logger::level_t::error, "single instance mutex %s_mutex not created [error=%u], running without it",
                       app_name, static_cast<unsigned>(error));
    return nullptr;
  }
  if (error != ERROR_ALREADY_EXISTS) return mutex;
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  return std::nullopt;
}

std::optional<HWND> window_in_mapping(const std::wstring& name) {
  HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, name.c_str());
  if (!mapping) return std::nullopt;
  void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
  if (!view) {
    CloseHandle(mapping);
    return std::nullopt;
  }
  // The mapping holds the handle as 32 bits; it is widened through uintptr_t to the pointer-sized
  // HWND.
  std::uint32_t window = 0;
  std::memcpy(&window, view, sizeof window);
  CloseHandle(mapping);
  UnmapViewOfFile(view);
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
}
