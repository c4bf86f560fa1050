/*
 * Routes OutputDebugStringA text to the installed sink, or to the default sink when none is
 * installed. The sink is copied out under the mutex and called after the lock is released, so a
 * sink may itself call set_debug_sink.
 */
#include "platform/win/core/debug_output.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace win {
namespace {

void default_sink(std::string_view text) {
  // The variable is read on every call, so setting it later takes effect at once.
  const char* wanted = std::getenv("ZORVIK_DEBUG_OUTPUT");
  if (!wanted || !*wanted) return;
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::mutex sink_mutex;
// An empty std::function tests false in OutputDebugStringA, which then uses default_sink.
debug_sink installed_sink;  // empty: the default

debug_sink current_sink() {
  std::lock_guard lock(sink_mutex);
  return installed_sink;
}

}  // namespace

debug_sink set_debug_sink(debug_sink sink) {
  std::lock_guard lock(sink_mutex);
  return std::exchange(installed_sink, std::move(sink));
}

}  // namespace win

void OutputDebugStringA(const char* text) {
  if (!text) return;
  if (const win::debug_sink sink = win::current_sink()) {
    sink(text);
  } else {
    win::default_sink(text);
  }
}
