#pragma once
// INI files with the semantics of Windows' private-profile functions.
//
// Reading: section and key names compare without case; the first section of a name and the
// first key of a name in it count; names and values are trimmed of blanks and tabs; one pair of
// matching quotes (' or ") around a value is removed; lines starting with ';' are comments.
// A file's code page is decided once, from the whole file: UTF-8 when it starts with a UTF-8
// byte-order mark, or when it is valid UTF-8 throughout and holds non-ASCII bytes; code page 936
// (Windows ANSI) otherwise, a new file included. Writes keep the file's code page and its mark.
// Paths are wide text, handed to the system as UTF-8.
#include <cstdint>

// Copies the value of `key` in `section` of `file_path` into `buffer` (at most size - 1
// characters, NUL-terminated) and returns the number of characters copied. A missing file,
// section or key copies `default_value` (null counts as empty, trailing blanks removed).
// Listing sections or keys (null section or key) is not offered: the result is 0 and "".
std::uint32_t GetPrivateProfileStringW(const wchar_t* section, const wchar_t* key,
                                       const wchar_t* default_value, wchar_t* buffer,
                                       std::uint32_t size, const wchar_t* file_path);

// Writes key=value into `section` of `file_path`, adding the section or the key when missing
// and creating the file when missing (its folder must exist). A null value removes the key, a
// null key removes the whole section. Fails (false, file unchanged) when any text holds a CR or
// LF, when a text cannot be written in the file's code page, or when the file cannot be
// written. The file is replaced atomically; all other lines stay byte for byte.
bool WritePrivateProfileStringW(const wchar_t* section, const wchar_t* key, const wchar_t* value,
                                const wchar_t* file_path);
