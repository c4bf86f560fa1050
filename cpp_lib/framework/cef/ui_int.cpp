/*
 * Dispatches one window request from a page. ui_int wraps run_request in a catch-all. run_request
 * parses the JSON text, takes "op" and "param", and looks the operation up in a table it rebuilds
 * on every call. Each table entry is bound to the caller by bind_operation, which refuses a null
 * window before the operation reads any parameter. Parameter readers throw on values they cannot
 * convert, and ui_int turns any exception into a ret-false reply carrying the exception's text, so
 * the page always gets the same {"ret","msg"} shape.
 */
#include "cpp_lib/framework/cef/ui_int.h"

#include <json/json.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>

#include "cpp_lib/framework/cef/osr_window.h"
#include "cpp_lib/framework/cef/page_bounds.h"
#include "cpp_lib/framework/cef/web_impl.h"
#include "cpp_lib/framework/json_text.h"
#include "platform/win/window.h"

namespace zorvik::cef {

namespace {

// The page that asks: its browser's name, the shell and the program's log.
struct caller_t {
  std::string name;
  web_t& shell;
  const logger::log_callback_t& log;
};

using operation_t = std::function<std::string(HWND, const Json::Value&)>;
using operation_fn = std::string (*)(HWND, const Json::Value&, const caller_t&);

// Every answer goes through ui_int_result_t; for example, reply(false, "failed") gives
// {"ret":false,"msg":"[ui_int]failed"}.
std::string reply(bool ret, const std::string& msg = {}) { return ui_int_result_t(ret, msg).to_json(); }

// The parameters' member under key; null when the parameters are no object.
const Json::Value& param_member(const Json::Value& param, const char* key) {
  // On a const object, jsoncpp's operator[] returns null for a missing key, so an absent "x" reads
  // as 0 in read_signed and read_unsigned instead of throwing.
  return param.isObject() ? param[key] : Json::Value::nullSingleton();
}

int read_signed(const Json::Value& param, const char* key) {
  const Json::Value& value = param_member(param, key);
  // jsoncpp words this "Value is not convertible to Int."
  if (value.isString() || value.isArray() || value.isObject())
    throw std::runtime_error("Type is not convertible to int");
  // Numbers, booleans and null are left to asInt, which still throws on a number outside int
  // range.
  return value.asInt();
}

unsigned read_unsigned(const Json::Value& param, const char* key) { return param_member(param, key).asUInt(); }

std::string read_text(const Json::Value& param, const char* key) {
  return as_string(param.isObject() ? param : Json::Value::nullSingleton(), key);
}

// The far edge of a zone starting at `start` that is `size` long: a size past what coordinates
// hold ends at the last coordinate, never wraps round.
LONG far_edge(int start, unsigned size) {
  // Summed in 64 bits, then clamped: where LONG is 32 bits, start 2147483000 with size 1000 ends
  // at 2147483647 instead of going negative.
  return static_cast<LONG>(std::min<std::int64_t>(std::int64_t{start} + size, std::numeric_limits<LONG>::max()));
}

// The drag zone (window coordinates) left x, top y, right x + w, bottom y + h from "x", "y"
// (signed) and "w", "h" (unsigned).
RECT read_drag_zone(const Json::Value& param) {
  const int x = read_signed(param, "x");
  const int y = read_signed(param, "y");
  const unsigned w = read_unsigned(param, "w");
  const unsigned h = read_unsigned(param, "h");
  // The zone is stored exactly as read; unlike set_rect and browser_create, it does not pass
  // through clip_page_window.
  return RECT{x, y, far_edge(x, w), far_edge(y, h)};
}

std::string show(HWND window, const Json::Value&, const caller_t&) {
  ShowWindow(window, SW_SHOWNORMAL);
  return reply(true);
}

std::string hide(HWND window, const Json::Value&, const caller_t&) {
  ShowWindow(window, SW_HIDE);
  return reply(true);
}

std::string set_rect(HWND window, const Json::Value& param, const caller_t& caller) {
  const std::int64_t x = read_signed(param, "x");
  const std::int64_t y = read_signed(param, "y");
  const std::int64_t w = read_unsigned(param, "w");
  const std::int64_t h = read_signed(param, "h");
  // The sums are taken in 64 bits, so x = INT_MAX with w = UINT_MAX cannot overflow before
  // clipping.
  const std::optional<RECT> rect = clip_page_window({x, y, x + w, y + h}, caller.name, caller.log);
  // A rectangle refused by clipping and a failed MoveWindow give the same reply.
  if (!rect || !MoveWindow(window, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE))
    return reply(false, "move wind failed");
  // Listeners hear of the resize only after a successful move, and not at all once the shell's
  // state is released.
  if (auto state = impl_of(caller.shell)) state->handler->notify_resized(caller.name);
  return reply(true);
}

std::string set_drage_zone(HWND window, const Json::Value& param, const caller_t&) {
  // Only windows filed in the off-screen registry have a drag zone; any other handle is refused.
  CefRefPtr<OsrWindow> osr_window = osr_window_registry_t::instance().find(window);
  if (!osr_window) return reply(false, "win_h not found");
  osr_window->drag_zone = read_drag_zone(param);
  return reply(true);
}

std::string browser_create(HWND, const Json::Value& param, const caller_t& caller) {
  const std::int64_t x = read_signed(param, "x");
  const std::int64_t y = read_signed(param, "y");
  const std::int64_t w = read_unsigned(param, "w");
  const std::int64_t h = read_unsigned(param, "h");
  const std::string url = read_text(param, "url");
  const std::string browser_name = read_text(param, "name");
  const std::optional<RECT> rect = clip_page_window({x, y, x + w, y + h}, browser_name, caller.log);
  // The new window is filed under the "name" parameter, not the caller's name; a rectangle refused
  // by clipping creates nothing.
  HWND created =
      rect ? create_osr_window(caller.shell, *rect, browser_name, [] {}, url, true, false, true, RECT{}) : nullptr;
  return created ? reply(true) : reply(false, "browser_create failed");
}

std::string browser_close(HWND window, const Json::Value&, const caller_t& caller) {
  // The browser filed under the caller's name is closed. The window is destroyed even when the
  // state is already released.
  if (auto state = impl_of(caller.shell)) state->handler->close_browser(caller.name);
  DestroyWindow(window);
  return reply(true);
}

// The operation bound to its caller; a null window is refused before the operation runs.
operation_t bind_operation(operation_fn operation, const caller_t& caller) {
  // caller is captured by reference. This holds only while ui_int's caller_t lives, which covers
  // the whole of run_request because the table is local to it.
  return [operation, &caller](HWND window, const Json::Value& param) {
    if (!window) return reply(false, "win_h is null");
    return operation(window, param, caller);
  };
}

std::string run_request(const caller_t& caller, HWND window, const std::string& request) {
  Json::Value root;
  read_json(request, root);  // a failed parse leaves what was read so far
  const std::string op = root.isObject() ? as_string(root, "op") : std::string();
  const Json::Value param = root.isObject() ? root["param"] : Json::Value();

  const std::map<std::string, operation_t> operations = {
      {"show", bind_operation(show, caller)},
      {"hide", bind_operation(hide, caller)},
      {"set_rect", bind_operation(set_rect, caller)},
      {"set_drage_zone", bind_operation(set_drage_zone, caller)},
      {"browser_create", bind_operation(browser_create, caller)},
      {"browser_close", bind_operation(browser_close, caller)},
  };
  auto operation = operations.find(op);
  // A root that is not an object, or a missing "op", gives an empty name that matches no entry.
  if (operation == operations.end()) return reply(false, "failed");
  return operation->second(window, param);
}

}  // namespace

ui_int_result_t::ui_int_result_t(bool ret, std::string msg) : ret(ret), msg(std::move(msg)) {}

std::string ui_int_result_t::to_json() const {
  return std::string("{\"ret\":") + (ret ? "true" : "false") + ",\"msg\":\"[ui_int]" + msg + "\"}";
}

std::string ui_int(web_t& shell, HWND window, const std::string& name, const std::string& request,
                   const logger::log_callback_t& log) {
  // Conversion errors from jsoncpp and read_signed end here as ret false with their message.
  try {
    return run_request(caller_t{name, shell, log}, window, request);
  } catch (const std::exception& e) {
    return reply(false, e.what());
  } catch (...) {
    return reply(false, "failed");
  }
}

}  // namespace zorvik::cef
