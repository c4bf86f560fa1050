// The local text file and file checks.
#include <filesystem>
#include <system_error>

#include "cpp_lib/page_api/cashier/base_api.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "cpp_lib/page_api/common/page_call.h"
#include "cpp_lib/page_api/common/page_handlers.h"

namespace zorvik {

std::string base_api_t::write_to_local(const std::string& text) { return page_handlers::write_to_local(text); }

std::string base_api_t::read_from_local(const std::string&) { return page_handlers::read_from_local(); }

std::string base_api_t::is_file_exist(const std::string& params) {
  return page_call(params, fixed_failure("parse json fail", "parse json exception"), [](const Json::Value& request) {
    const std::string path = as_string(request, "file_path");
    std::error_code error;
    if (!path.empty() && std::filesystem::exists(std::filesystem::path(path), error)) {
      return api_reply(0, "", "");
    }
    return api_reply(-1, "", "not exist");
  });
}

}  // namespace zorvik
