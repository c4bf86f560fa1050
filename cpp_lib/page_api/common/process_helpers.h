#pragma once
// What the page functions that start programs share.
#include <string>

#include "cpp_lib/framework/sys_util.h"

namespace zorvik {

// Whether create_process started the program.
inline bool started(const sys_util::process_t& process) { return process.handle != nullptr; }

// Makes way for a new instance of a program: kills the running ones of that file name and waits 1 s.
void kill_and_wait(const std::wstring& name);

}  // namespace zorvik
