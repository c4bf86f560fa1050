#pragma once
// Native code calling page functions.
#include <map>
#include <string>

#include "cpp_lib/framework/cef/web.h"
#include "cpp_lib/framework/logger.h"

namespace zorvik {

using push_items_t = std::map<std::string, std::string>;

// Calls `function` with `text` (line feeds removed) as its one string argument in the main
// frame of the browser filed under `browser`; false when there is no such browser.
bool run_js_function(cef::web_t& web, const std::string& browser, const std::string& function,
                     std::string text);
// The same with `text` handed over exactly, line feeds included.
bool run_js_text(cef::web_t& web, const std::string& browser, const std::string& function, const std::string& text);

// The message that files `value` under `key` in a page's local storage.
push_items_t local_storage_item(const std::string& key, const std::string& value);

// `items` as one compact JSON object of strings.
std::string items_json(const push_items_t& items);

// Sends `items` as one JSON object of strings through run_js_function.
bool push_data_to_web(cef::web_t& web, const logger::log_callback_t& log, const std::string& browser,
                      const std::string& function, const push_items_t& items);

}  // namespace zorvik
