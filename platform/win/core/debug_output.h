// The debugger output: OutputDebugStringA hands its text to a settable sink. The default sink
// writes the text to stderr when the environment variable ZORVIK_DEBUG_OUTPUT is set and not
// empty, and drops it otherwise.
#pragma once

#include <functional>
#include <string_view>

void OutputDebugStringA(const char* text);

namespace win {

using debug_sink = std::function<void(std::string_view text)>;

// Installs `sink` (an empty one restores the default) and returns the one it replaces.
debug_sink set_debug_sink(debug_sink sink);

}  // namespace win
