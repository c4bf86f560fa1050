// Process-wide browser counters from which the shell predicts the identifier the
// engine gives the next browser: browsers are numbered 1, 2, 3, ... over all creators.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace zorvik::cef {

// Browsers the shell asked for, plus unexpected browsers (pop-ups, DevTools).
inline std::atomic<int32_t> created_browser_count{0};
// Windowless print browsers requested outside the shell.
inline std::atomic<int32_t> print_browser_count{0};

// Runs one creator's step (predict an identifier, file what belongs to it, ask the engine,
// take it all back on refusal) on the engine's UI thread, one creator at a time, so two
// creators never predict the same identifier. From another thread the step is posted
// there and waited for; nothing is locked during that wait, so a creator on the UI thread
// never waits for one elsewhere. False when the step did not run (the UI thread is gone).
bool run_browser_creation(const std::function<bool()>& step);

}  // namespace zorvik::cef
