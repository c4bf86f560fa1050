#pragma once
// The clipboard: Windows-shaped calls over the GTK clipboard (the CLIPBOARD selection) on the
// gtk backend, over an in-process clipboard on the headless one. Text only.
//
// CF_UNICODETEXT is wide text (wchar_t, zero-terminated); CF_TEXT is the same text as UTF-8
// bytes, zero-terminated. Calls from any thread; the clipboard work runs on the GUI thread.
// Without a GUI thread OpenClipboard fails.
#include "platform/win/types.h"

using HGLOBAL = HANDLE;

#define CF_TEXT 1u
#define CF_UNICODETEXT 13u

#define ERROR_CLIPBOARD_NOT_OPEN 1418u

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

// Global memory blocks, as the clipboard hands them over. A handle that is not a live block
// fails with ERROR_INVALID_HANDLE.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID GlobalLock(HGLOBAL memory);
BOOL GlobalUnlock(HGLOBAL memory);  // FALSE (error 0) once the last lock is gone
SIZE_T GlobalSize(HGLOBAL memory);
HGLOBAL GlobalFree(HGLOBAL memory);  // null on success, else the handle

// One opener at a time in the process: while one thread has it open, another thread's
// OpenClipboard fails with ERROR_ACCESS_DENIED.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();  // FALSE (ERROR_CLIPBOARD_NOT_OPEN) unless this thread opened it
// Drops what the clipboard holds (on GTK: the text this process put there; another program's
// text stays, but the open clipboard no longer offers it).
BOOL EmptyClipboard();
// The text in `format` as a block owned by the clipboard, valid until CloseClipboard or
// EmptyClipboard; null when there is no text (or the clipboard is not open).
HANDLE GetClipboardData(UINT format);
// Puts the text of the block (up to its first zero) on the clipboard, which takes the block
// over. Returns the block, or null (the caller keeps it) on failure.
HANDLE SetClipboardData(UINT format, HANDLE memory);
