#pragma once
// Windows-shaped basic types and constants of the platform layer.
// Constants are macros, as on Windows, so that every header of the layer may repeat them.

#include <cstddef>
#include <cstdint>

typedef int BOOL;
typedef std::uint32_t DWORD;
typedef void* HANDLE;
typedef void* LPVOID;
typedef const wchar_t* LPCWSTR;
typedef std::size_t SIZE_T;

// Security attributes are accepted and ignored: objects get the permissions of their namespace.
typedef struct _SECURITY_ATTRIBUTES SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))
#define INFINITE 0xFFFFFFFFu
