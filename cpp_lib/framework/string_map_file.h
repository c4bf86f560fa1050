#pragma once
// The key/value storage file: a count, then each entry as key length, key bytes, value length,
// value bytes (lengths and count unsigned 32-bit little-endian), entries in ascending key order.
#include <map>
#include <string>

// Adds the file's entries to `map` (a key already there keeps its value). False when the file
// is missing, unreadable or damaged (a field or length beyond the end of the file); entries read
// before the damage stay in `map`.
bool load_string_map_file(const std::wstring& path, std::map<std::string, std::string>& map);

// Stores `map` in the file through win::replace_file_atomically (a new temporary file beside it,
// flushed and renamed over `path`), so that a failure leaves the old file as it was. A new file
// is this user's alone (0600). False when any step fails.
bool save_string_map_file(const std::wstring& path, const std::map<std::string, std::string>& map);
