#include "cpp_lib/page_api/common/page_table.h"

#include "cpp_lib/framework/masked.h"

namespace zorvik {

void register_page_table(cef::web_t& web, const logger::log_callback_t& log, const page_table_t& table) {
  for (const page_entry_t& entry : table) {
    web.register_function(entry.name, [log, entry](const std::string& params) {
      if (!entry.log_format.empty()) {
        const std::string shown = logger::clipped(entry.logged_params ? entry.logged_params(params) : params);
        logger::log_format(log, entry.log_level, entry.log_format.c_str(), shown);
      }
      return entry.function(params);
    });
  }
}

}  // namespace zorvik
