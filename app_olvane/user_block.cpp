/*
 * Creates the session's named shared block of user_block_size bytes, or opens it if it already
 * exists, and resets it to "0" followed by zero bytes.
 */
#include "app_olvane/user_block.h"

#include <cstring>

#include "platform/win/core/handles.h"
#include "platform/win/core/named_objects.h"

HANDLE create_user_block() {
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, user_block_size, user_block_name);
  if (!mapping) return nullptr;
  auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  if (!view) {
    CloseHandle(mapping);
    return nullptr;
  }
  std::memset(view, 0, user_block_size);
  view[0] = '0';
  // Only the view is dropped; the returned handle keeps the named block in existence for other
  // programs.
  UnmapViewOfFile(view);
  return mapping;
}
