// The program folder, file checks, the local text file, process parameters and the key/value
// store.
#include "app_olvane/page_api/base_api.h"
#include "app_olvane/page_api/base_api_impl.h"

namespace zorvik {

std::string base_api_t::app_path(const std::string&) { return {}; }

std::string base_api_t::is_file_exist(const std::string&) { return {}; }

std::string base_api_t::read_from_local(const std::string&) { return {}; }

std::string base_api_t::query_process_params(const std::string&) { return {}; }

std::string base_api_t::read_keylocal(const std::string&) { return {}; }

}  // namespace zorvik
