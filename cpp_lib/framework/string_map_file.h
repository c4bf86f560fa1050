#pragma once
// The key/value storage file: a count, then each entry as key length, key bytes, value length,
// value bytes (lengths and count unsigned 32-bit little-endian), entries in ascending key order.
#include <map>
#include <string>

// Adds the file's entries to `map` (a key already there keeps its value). False when the file
// is missing, unreadable or damaged (a field or length beyond the end of the file); entries read
// before the damage stay in `map`.
bool load_string_map_file(const std::wstring& path, std::map<std::string, std::string>& map);

// Stores `map` in the file: written to "<path>.tmp", flushed to disk and renamed over `path`,
// so that a failure leaves the old file as it was. False when any step fails.
bool save_string_map_file(const std::wstring& path, const std::map<std::string, std::string>& map);
