/*
 * Calls page JavaScript functions through the web object. Items are written as compact JSON and
 * line feeds are stripped. The call is then wrapped by js_call_code and executed in the named
 * browser.
 */
#include "cpp_lib/page_api/common/page_push.h"

#include <algorithm>

#include "cpp_lib/framework/cef/js_code.h"
#include "cpp_lib/page_api/common/api_reply.h"

namespace zorvik {

bool run_js_function(cef::web_t& web, const std::string& browser, const std::string& function,
                     std::string text) {
  // Removes every '\n' but leaves '\r' and other control characters in place.
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  return run_js_text(web, browser, function, text);
}

bool run_js_text(cef::web_t& web, const std::string& browser, const std::string& function, const std::string& text) {
  // js_call_code builds the call text from the function name and the argument. execute_js answers
  // false when no browser is filed under that name.
  return web.execute_js(browser, cef::js_call_code(function, text));
}

push_items_t local_storage_item(const std::string& key, const std::string& value) {
  return {{"type", "localstorage"}, {"key", key}, {"value", value}};
}

std::string items_json(const push_items_t& items) {
  Json::Value object(Json::objectValue);
  // A std::map has unique keys, so each key appears once in the object.
  for (const auto& [key, value] : items) object[key] = value;
  return write_compact_json(object);
}

bool push_data_to_web(cef::web_t& web, const logger::log_callback_t& log, const std::string& browser,
                      const std::string& function, const push_items_t& items) {
  std::string json;
  try {
    // Writing the JSON is guarded so push_data_to_web never throws: a failure is logged and
    // answers false before anything runs in the page.
    json = items_json(items);
  } catch (const std::exception& e) {
    logger::log_format(log, logger::level_t::error, "[push_data_to-web]catch js:%s", e.what());
    return false;
  }
  // The debug line carries the full JSON text sent to the page.
  logger::log_format(log, logger::level_t::debug, "browser_name=%s,fun_name=%s,js=%s", browser, function, json);
  return run_js_function(web, browser, function, json);
}

}  // namespace zorvik
