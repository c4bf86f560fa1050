// The shell object's state: for web.cpp and the tests of this folder only.
#pragma once

#include <functional>
#include <string>

#include "cpp_lib/framework/cef/app.h"
#include "cpp_lib/framework/cef/event_handler.h"
#include "cpp_lib/framework/cef/web.h"

namespace zorvik::cef {

struct web_t::impl {
  std::function<void(const std::string&)> log;
  CefRefPtr<app_t> app;
  CefRefPtr<event_handler_t> handler;
};

// The shell's state; null after release_state.
std::shared_ptr<web_t::impl> impl_of(web_t& web);

}  // namespace zorvik::cef
