// The local text file and file checks.
#include "cpp_lib/page_api/cashier/base_api.h"
#include "cpp_lib/page_api/cashier/base_api_impl.h"

namespace zorvik {

// The state's log goes along so page_handlers::write_to_local can report into it.
std::string base_api_t::write_to_local(const std::string& text) {
  return page_handlers::write_to_local(state_->log, text);
}

// The parameter text is ignored; the reply comes wholly from page_handlers::read_from_local.
std::string base_api_t::read_from_local(const std::string&) { return page_handlers::read_from_local(); }

std::string base_api_t::is_file_exist(const std::string& params) { return page_handlers::is_file_exist(params); }

}  // namespace zorvik
