#pragma once
// A program's page functions as rows of a table, filed with the shell in one go.
#include <functional>
#include <string>
#include <vector>

#include "cpp_lib/framework/cef/web.h"
#include "cpp_lib/framework/logger.h"
#include "cpp_lib/page_api/common/page_call.h"

namespace zorvik {

// A page function: the page's parameter text in, the reply text out.
using page_function_t = cef::page_function_t;

// One row of a program's table of page functions: the entry writes the log line (the format's
// %s is the parameter text, or what `logged_params` makes of it, else the text masked when it
// is secret; no line when the format is empty), then answers what `function` does. `secrets`
// also says what the shell's trace line of each call shows masked.
struct page_entry_t {
  std::string name;
  std::string log_format;
  logger::level_t log_level = logger::level_t::info;
  page_function_t function;
  std::function<std::string(const std::string& params)> logged_params = {};
  cef::page_secrets_t secrets = {};
};
using page_table_t = std::vector<page_entry_t>;

// Logs "name(%s)" at `level`, then answers what `work` answers.
page_entry_t row(const std::string& name, logger::level_t level, page_function_t work);
// As row, answering the empty text after `action`.
page_entry_t quiet_row(const std::string& name, logger::level_t level,
                       std::function<void(const std::string& params)> action);

// A page function answering what `handler` of `api` answers for the parameter text.
template <class Api>
page_function_t api_call(Api& api, std::string (Api::*handler)(const std::string&)) {
  return [&api, handler](const std::string& params) { return (api.*handler)(params); };
}
// As row, with api_call's function.
template <class Api>
page_entry_t api_row(Api& api, const std::string& name, logger::level_t level,
                     std::string (Api::*handler)(const std::string&)) {
  return row(name, level, api_call(api, handler));
}

// Files every row of `table` with the shell under its name, in the table's order.
void register_page_table(cef::web_t& web, const logger::log_callback_t& log, const page_table_t& table);

}  // namespace zorvik
