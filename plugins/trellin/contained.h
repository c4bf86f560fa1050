#pragma once
// Nothing the plug-in's own code or its host throws leaves the plug-in, an allocation failure
// included; glibc's forced unwind (pthread_exit, cancellation) must go on ending its thread.
#include <cxxabi.h>

#include <utility>

// Runs `call`; false when it threw. The forced unwind carries no object, so catching it binds a
// null reference, which the undefined-behaviour sanitizer would take for a fault.
template <typename Call>
__attribute__((no_sanitize_undefined)) bool run_contained(Call&& call) {
  try {
    std::forward<Call>(call)();
    return true;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return false;
  }
}
