#pragma once
// What the page functions that start programs share.
#include <cstddef>
#include <string>

#include "cpp_lib/framework/sys_util.h"

namespace zorvik {

// Whether create_process started the program.
inline bool started(const sys_util::process_t& process) { return process.handle != nullptr; }

// Makes way for a new instance of a program: kills the running ones of that file name and waits 1 s.
void kill_and_wait(const std::wstring& name);

// URLs longer than this never reach the fallback browser.
constexpr std::size_t max_url_bytes = 4096;

// How open_with_fallback got a URL opened.
enum class url_opened_t { by_shell, by_fallback, too_long, not_opened };

// Opens `url` (UTF-8) with the desktop's handler; only when that fails, and the URL is not too
// long, starts the fallback browser with the URL as its one argument.
url_opened_t open_with_fallback(const std::string& url);

// Whether url starts with "h5game://gid=" or "trn://gid=", the scheme compared without case.
bool is_game_link(const std::string& url);

}  // namespace zorvik
