#pragma once
// What the main windows' page-window handlers share: their failure answer and their request.
#include <functional>
#include <optional>
#include <string>

#include <json/json.h>

#include "cpp_lib/framework/locked_containers.h"
#include "cpp_lib/framework/logger.h"
#include "platform/win/windows.h"

// The answer of `body`; any exception answers code -1 with `label` followed by its text.
std::string answer_or_exception(const std::string& label, const std::function<std::string()>& body);

// The answer when the engine refused the browser of the page window `name`: a warning line says
// so and the page gets code -1 with `label`.
std::string refused_page_answer(const logger::log_callback_t& log, const std::string& name, const std::string& label);

// The page filed under `id` whose window (`window_of` the page) is open. An entry whose window is
// gone (its page closed itself) is dropped first, so that the id opens a new page.
template <class Page, class WindowOf>
std::optional<Page> find_open_page(locked_map_t<std::string, Page>& pages, const std::string& id, WindowOf window_of) {
  [[maybe_unused]] Page gone{};  // let go of after unlocking
  std::lock_guard lock(pages.mutex);
  const auto found = pages.data.find(id);
  if (found == pages.data.end()) return std::nullopt;
  if (::IsWindow(window_of(found->second))) return found->second;
  gone = std::move(found->second);
  pages.data.erase(found);
  return std::nullopt;
}

// The same for pages filed by their window.
inline std::optional<HWND> find_open_page(locked_map_t<std::string, HWND>& pages, const std::string& id) {
  return find_open_page(pages, id, [](HWND window) { return window; });
}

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
