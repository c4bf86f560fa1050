#pragma once
// Named kernel objects: mutexes (single instance), file mappings (shared memory) and events.
// A name starting with "Global\" is machine-wide, one starting with "Local\" (or without
// prefix) belongs to the calling user (object_names.h). A named object lasts while any process
// holds a handle (or, for a mapping, a view) of it, and is gone when its last holder ends,
// however it ended.

#include <cstddef>

#include "platform/win/core/handles.h"
#include "platform/win/core/last_error.h"
#include "platform/win/win_types.h"

#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu
#define SYNCHRONIZE 0x00100000u
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS 0x001F0003u

// Named or unnamed mutex. When the named mutex already existed, the handle refers to it and
// GetLastError() is ERROR_ALREADY_EXISTS; ownership is given only to the creator.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);

// Shared memory backed by no file (`file` must be INVALID_HANDLE_VALUE) of the given size.
// An existing mapping of that name is opened instead (ERROR_ALREADY_EXISTS), keeping its size.
HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD size_high,
                          DWORD size_low, LPCWSTR name);
// Opens an existing mapping; FILE_MAP_READ alone opens it read-only. ERROR_FILE_NOT_FOUND
// when no live holder has it.
HANDLE OpenFileMappingW(DWORD desired_access, BOOL inherit_handle, LPCWSTR name);
// Maps `bytes` from the offset (0: up to the end); the view keeps the mapping alive.
LPVOID MapViewOfFile(HANDLE mapping, DWORD desired_access, DWORD offset_high, DWORD offset_low, SIZE_T bytes);
BOOL UnmapViewOfFile(const void* base_address);

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state, LPCWSTR name);
HANDLE OpenEventW(DWORD desired_access, BOOL inherit_handle, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

namespace win {

// Releases every view and closes every handle, so that the process's named objects go as they
// would at its end on Windows (views stay readable until the process ends). Runs at normal exit; a program that ends itself otherwise
// (a kill of its own process) calls it first.
void release_named_objects();

// Copies up to `bytes` from the start of a mapping into `buffer` through its descriptor, without
// mapping it: a mapping that another program shrank meanwhile reads short, where a view would
// fault. The count copied, or -1 (last error set) when that fails.
long read_mapping(HANDLE mapping, void* buffer, std::size_t bytes);

}  // namespace win
