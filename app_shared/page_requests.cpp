/*
 * Helpers for page-window request handlers. They parse a JSON parameter text into a request and
 * run the handler's work under a catch that turns any std::exception into a code -1 reply. They
 * also report a window's minimised, hidden and closed state. Successful replies carry code 0
 * through zorvik::api_reply.
 */
#include "app_shared/page_requests.h"

#include <exception>

#include "cpp_lib/framework/json_text.h"
#include "cpp_lib/page_api/common/api_reply.h"

std::string answer_or_exception(const std::string& label, const std::function<std::string()>& body) {
  try {
    return body();
  } catch (const std::exception& error) {
    return zorvik::api_reply(-1, label + error.what(), "");
  }
}

std::string refused_page_answer(const logger::log_callback_t& log, const std::string& name, const std::string& label) {
  logger::log_format(log, logger::level_t::warning, "page %s not opened: the engine refused its browser", name);
  return zorvik::api_reply(-1, label, "");
}

Json::Value read_page_request(const std::string& params) {
  // Text that does not parse falls back to an empty object, so member lookups on the request still
  // have an object to read.
  return zorvik::parse_json(params).value_or(Json::Value(Json::objectValue));
}

std::string page_operation(const std::string& label, const std::string& params, const page_work_t& work) {
  const Json::Value request = read_page_request(params);
  return answer_or_exception(label, [&] {
    work(request, zorvik::as_string(request, "wnd_id"));
    return zorvik::api_reply(0, "", "");
  });
}

Json::Value page_window_state(const std::string& name, std::optional<HWND> window) {
  Json::Value state;
  state["wnd_id"] = name;
  // With no window, all three flags follow from its absence: minsized and hided are false, and
  // closed is true.
  state["minsized"] = window && ::IsIconic(*window) != FALSE;
  state["hided"] = window && ::IsWindowVisible(*window) == FALSE;
  state["closed"] = !window;
  return state;
}

void show_osr_page(HWND window, bool show, bool is_top, const std::function<void(HWND)>& show_visible) {
  if (!show) {
    ::ShowWindow(window, SW_HIDE);
  } else if (is_top) {
    ::SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ::ShowWindow(window, SW_SHOWNORMAL);
    ::UpdateWindow(window);
  } else {
    show_visible(window);
  }
}
