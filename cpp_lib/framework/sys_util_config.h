#pragma once
// Configuration access relative to the executable's folder.
#include <string>

namespace sys_util {

// Path of the running executable (/proc/self/exe); empty when it cannot be read.
std::wstring get_app_path();

// Folder of the running executable (/proc/self/exe) with a trailing "/".
std::wstring get_app_dir();

// Test seam: makes get_app_dir return `dir` (which must end in "/") for this process, so that
// each test reads and writes its own folder; an empty text returns to the executable's folder.
void set_app_dir_for_testing(const std::wstring& dir);

// Value of `key` in `section` of the INI file at `path` below the executable's folder (a drive
// or share name and leading separators of `path` are dropped, "\" counts as "/"); at most 255
// characters. The default when the file, section or key is missing.
std::wstring read_ini_value(const std::wstring& path, const std::wstring& section, const std::wstring& key,
                            const std::wstring& default_value);

// Value of `key` in `section` of the program's settings file "config/config.ini" as UTF-8 text
// (the file's code page converted); `default_value` when the file, section or key is missing.
std::string read_config_ini(const std::wstring& section, const std::wstring& key, const std::wstring& default_value);

// A setting's flag: a leading unsigned decimal number (32 bits) whose lowest 8 bits are 1, or,
// when the text holds no such number, the exact text "true".
bool to_bool(const std::wstring& text);

// `text` in code page 936; "" when any character cannot be converted.
std::string wstring_to_cp936(const std::wstring& text);

}  // namespace sys_util
