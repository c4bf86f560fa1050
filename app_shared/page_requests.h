#pragma once
// What the main windows' page-window handlers share: their failure answer and their request.
#include <functional>
#include <optional>
#include <string>

#include <json/json.h>

#include "platform/win/windows.h"

// The answer of `body`; any exception answers code -1 with `label` followed by its text.
std::string answer_or_exception(const std::string& label, const std::function<std::string()>& body);

// The operations' parameter text as an object; text that is no JSON reads as {}.
Json::Value read_page_request(const std::string& params);

using page_work_t = std::function<void(const Json::Value& request, const std::string& name)>;

// Runs `work` on the request and its page name (wnd_id) and answers code 0; a member of the wrong
// kind answers the failure under `label`.
std::string page_operation(const std::string& label, const std::string& params, const page_work_t& work);

// is_show_minsized's object for the page `name`: closed when there is no window.
Json::Value page_window_state(const std::string& name, std::optional<HWND> window);

// An off-screen page asked to show or hide: hidden; shown topmost with is_top; else shown by
// `show_visible`.
void show_osr_page(HWND window, bool show, bool is_top, const std::function<void(HWND)>& show_visible);
