#include "cpp_lib/page_api/cashier/hotkeys.h"

#include "cpp_lib/page_api/cashier/base_api.h"
#include "cpp_lib/page_api/common/api_reply.h"

namespace zorvik {

std::string base_api_t::register_hotkeys(const std::string& params) {
  unregister_hotkey(params);
  register_hotkey(params);
  return api_reply(0, "", Json::Value("okay"), true);
}

std::string base_api_t::register_hotkey(const std::string&) { return api_reply(0, "", Json::Value("okay"), true); }

std::string base_api_t::unregister_hotkey(const std::string&) { return api_reply(0, "", Json::Value("okay"), true); }

}  // namespace zorvik
