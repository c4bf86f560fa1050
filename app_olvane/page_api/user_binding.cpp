// The customer's user id in the shared user block.
#include "app_olvane/page_api/base_api.h"
#include "app_olvane/page_api/base_api_impl.h"

namespace zorvik {

std::string base_api_t::bind_zorvik_user(const std::string&) { return {}; }

}  // namespace zorvik
