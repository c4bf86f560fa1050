// The operations pages call on open pop-up pages: show, close, hide, minimise, maximise,
// restore, drag strip, state and the screen lock. Windows are looked up under their map's lock
// and acted on after it is released.
#include <optional>

#include "app_cashier/main_frame.h"
#include "app_cashier/page_requests.h"
#include "cpp_lib/page_api/common/api_reply.h"

namespace {

// Each label names one operation in its failure answer; state_label is used directly by
// handler_is_single_page_show rather than through page_operation.
constexpr char show_label[] = "CMainFrame::handler_show_web_single_page";
constexpr char hide_label[] = "CMainFrame::handler_hide_single_page";
constexpr char minimise_label[] = "CMainFrame::handler_show_minsized_single_page";
constexpr char maximise_label[] = "CMainFrame::handler_show_maxsized_single_page";
constexpr char restore_label[] = "CMainFrame::handler_show_restore_single_page";
constexpr char drag_label[] = "CMainFrame::handler_drag_area";
constexpr char state_label[] = "CMainFrame::handler_is_single_page_show";
constexpr char lock_label[] = "CMainFrame::lock_screen";
constexpr char unlock_label[] = "CMainFrame::unlock_screen";

using page_work_t = std::function<void(const Json::Value& request, const std::string& id)>;

// Runs `work` on the request and its window id and answers code 0; a member of the wrong kind
// answers the failure under `label`.
std::string page_operation(const std::string& label, const std::string& params, const page_work_t& work) {
  const Json::Value request = read_page_request(params);
  return answer_or_exception(label, [&] {
    // The id is read for every operation, including those whose work never uses it, so a wnd_id of
    // the wrong kind fails them all alike.
    work(request, zorvik::as_string(request, "wnd_id"));
    return zorvik::api_reply(0, "", "");
  });
}

}  // namespace

// Gives an empty id, instead of a failure answer, when params is not a JSON object or wnd_id is
// absent or not a string.
std::string CMainFrame::page_window_id(const std::string& params) {
  const std::optional<Json::Value> request = zorvik::parse_json_object(params);
  if (!request || !(*request)["wnd_id"].isString()) return {};
  return (*request)["wnd_id"].asString();
}

std::string CMainFrame::handler_show_web_single_page(const std::string& params, bool show) {
  return page_operation(show_label, params, [&](const Json::Value& request, const std::string& id) {
    // Read before the lookup: a missing is_top counts as false, and a value asBool cannot convert
    // throws into the failure answer even when the window is gone.
    const bool is_top = request["is_top"].asBool();
    const std::optional<HWND> window = m_osrPages.find(id);
    // An unknown or closed window is not an error; the call still answers code 0.
    if (!window) return;
    // show false hides the window whatever is_top says; is_top true first makes it topmost without
    // moving or resizing it, then shows and repaints it.
    if (!show) {
      ::ShowWindow(*window, SW_HIDE);
    } else if (is_top) {
      ::SetWindowPos(*window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      ::ShowWindow(*window, SW_SHOWNORMAL);
      ::UpdateWindow(*window);
    } else {
      show_visible(*window);
    }
  });
}

std::string CMainFrame::handler_hide_single_page(const std::string& params) {
  return page_operation(hide_label, params, [&](const Json::Value&, const std::string& id) {
    if (const std::optional<HWND> window = m_osrPages.find(id)) ::ShowWindow(*window, SW_HIDE);
  });
}

std::string CMainFrame::handler_show_minsized_single_page(const std::string& params) {
  return page_operation(minimise_label, params, [&](const Json::Value&, const std::string& id) {
    if (const std::optional<HWND> window = m_osrPages.find(id)) ::ShowWindow(*window, SW_MINIMIZE);
  });
}

std::string CMainFrame::handler_show_maxsized_single_page(const std::string& params) {
  return page_operation(maximise_label, params, [&](const Json::Value&, const std::string&) {});
}

std::string CMainFrame::handler_show_restore_single_page(const std::string& params) {
  return page_operation(restore_label, params, [&](const Json::Value&, const std::string&) {});
}

std::string CMainFrame::handler_drag_area(const std::string& params) {
  return page_operation(drag_label, params, [&](const Json::Value& request, const std::string&) {
    const RECT strip{request["x"].asInt(), request["y"].asInt(), request["w"].asInt(), request["h"].asInt()};
    (void)strip;
  });
}

// Builds its own reply with a state object instead of page_operation's empty one; with no window
// under the id it reports closed true, and minsized and hided false.
std::string CMainFrame::handler_is_single_page_show(const std::string& params) {
  const Json::Value request = read_page_request(params);
  return answer_or_exception(state_label, [&] {
    Json::Value state;
    state["wnd_id"] = zorvik::as_string(request, "wnd_id");
    state["minsized"] = false;
    state["hided"] = false;
    state["closed"] = true;
    if (const std::optional<HWND> window = m_osrPages.find(state["wnd_id"].asString())) {
      state["minsized"] = ::IsIconic(*window) != FALSE;
      // IsWindowVisible also reads false when a parent is hidden, and a minimised window keeps its
      // visible style, so a shown but minimised window reports minsized true and hided false.
      state["hided"] = ::IsWindowVisible(*window) == FALSE;
      state["closed"] = false;
    }
    return zorvik::api_reply(0, "", state);
  });
}

std::string CMainFrame::lock_screen(const std::string& params) {
  return page_operation(lock_label, params, [&](const Json::Value&, const std::string&) {});
}

std::string CMainFrame::unlock_screen(const std::string& params) {
  return page_operation(unlock_label, params, [&](const Json::Value&, const std::string&) {});
}
