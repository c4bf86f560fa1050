// Process-wide browser counters from which the shell predicts the identifier the
// engine gives the next browser: browsers are numbered 1, 2, 3, ... over all creators.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace zorvik::cef {

// Browsers the shell asked for, plus unexpected browsers (pop-ups, DevTools).
inline std::atomic<int32_t> created_browser_count{0};
// Windowless print browsers requested outside the shell.
inline std::atomic<int32_t> print_browser_count{0};

// Held by every creator from predicting an identifier until the engine has answered
// the creation request, so that two creators never predict the same identifier.
inline std::mutex& browser_creation_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace zorvik::cef
