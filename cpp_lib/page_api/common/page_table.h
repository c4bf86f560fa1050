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
// %s is the parameter text, or what `logged_params` makes of it; no line when the format is
// empty), then answers what `function` does.
struct page_entry_t {
  std::string name;
  std::string log_format;
  logger::level_t log_level = logger::level_t::info;
  page_function_t function;
  std::function<std::string(const std::string& params)> logged_params = {};
};
using page_table_t = std::vector<page_entry_t>;

// Files every row of `table` with the shell under its name, in the table's order.
void register_page_table(cef::web_t& web, const logger::log_callback_t& log, const page_table_t& table);

}  // namespace zorvik
