#pragma once
// The shared block that tells other programs of the session who is logged in here.

#include "platform/win/windows.h"

// Name and size of the block.
inline constexpr const wchar_t* user_block_name = L"Local\\ZorvikUser";
inline constexpr DWORD user_block_size = 32;

// Creates (or opens) the block and sets it to "nobody": "0" and zero bytes. Null when the
// block cannot be created or mapped.
HANDLE create_user_block();
