/*
 * Builds table rows and registers each one with the shell. Every registered call first logs its
 * parameters (custom, masked or raw, then clipped). It then turns any exception escaping the
 * function into a -1 reply.
 */
#include "cpp_lib/page_api/common/page_table.h"

#include <exception>
#include <utility>

#include "cpp_lib/framework/masked.h"
#include "cpp_lib/page_api/common/api_reply.h"

namespace zorvik {

namespace {

// What the row answers. A row that throws past page_call still answers the page: code -1 with
// the exception's text, after an error line.
std::string answer_of(const page_entry_t& entry, const logger::log_callback_t& log, const std::string& params) {
  // This second guard covers functions not routed through page_call and throws of types other than
  // std::exception. Without it those would reach the shell.
  try {
    return entry.function(params);
  } catch (const std::exception& error) {
    logger::log_format(log, logger::level_t::error, "page function %s threw: %s", entry.name, error.what());
    return api_reply(-1, error.what());
  } catch (...) {
    logger::log_format(log, logger::level_t::error, "page function %s threw an unknown exception", entry.name);
    return api_reply(-1, "");
  }
}

// The parameter text as the row's log line shows it.
std::string logged_params_of(const page_entry_t& entry, const std::string& params) {
  // Precedence: the row's own formatter first, then masking when the parameter is marked secret,
  // else the raw text.
  if (entry.logged_params) return entry.logged_params(params);
  return entry.secrets.parameter ? logger::masked(params) : params;
}

}  // namespace

page_entry_t row(const std::string& name, logger::level_t level, page_function_t work) {
  // The log format is the name plus "(%s)"; for example, row("open", ...) logs "open(<params>)".
  return {name, name + "(%s)", level, std::move(work)};
}

page_entry_t quiet_row(const std::string& name, logger::level_t level,
                       std::function<void(const std::string& params)> action) {
  // The action is moved into the lambda, and the reply is always the empty text, whatever the
  // action did.
  return row(name, level, [action = std::move(action)](const std::string& params) {
    action(params);
    return std::string();
  });
}

void register_page_table(cef::web_t& web, const logger::log_callback_t& log, const page_table_t& table) {
  for (const page_entry_t& entry : table) {
    web.register_function(
        entry.name,
        [log, entry](const std::string& params) {
          if (!entry.log_format.empty()) {
            // Clipping is applied after masking or formatting, so it shortens exactly what the
            // line shows.
            const std::string shown = logger::clipped(logged_params_of(entry, params));
            logger::log_format(log, entry.log_level, entry.log_format.c_str(), shown);
          }
          return answer_of(entry, log, params);
        },
        entry.secrets);
  }
}

}  // namespace zorvik
