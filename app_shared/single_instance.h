#pragma once
// One running copy of a program per session: its named mutex, and the window handles a
// running copy publishes in named mappings for a second start.

#include <optional>
#include <string>

#include "cpp_lib/framework/logger.h"
#include "platform/win/types.h"

// Creates and owns the mutex "<app_name>_mutex" (app_name in code page 936). nullopt when
// another copy holds it: the handle is then released and closed at once, so the mutex goes with
// the copy that runs. A mutex that cannot be made at all is no sign of another copy: a line in
// `log` says so and this copy runs on without it (a null handle).
std::optional<HANDLE> take_instance_mutex(const logger::log_callback_t& log, const std::string& app_name);

// The window handle in the first 4 bytes of the mapping `name`; nullopt when it cannot be
// opened or mapped.
std::optional<HWND> window_in_mapping(const std::wstring& name);
