// The program folder, file checks, the local text file, process parameters and the key/value
// store.
#include "app_olvane/page_api/base_api.h"
#include "app_olvane/page_api/base_api_impl.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "cpp_lib/page_api/common/page_call.h"

namespace zorvik {

std::string base_api_t::app_path(const std::string&) { return page_handlers::app_path(); }

std::string base_api_t::is_file_exist(const std::string& params) { return page_handlers::is_file_exist(params); }

std::string base_api_t::read_from_local(const std::string&) { return page_handlers::read_from_local(); }

std::string base_api_t::query_process_params(const std::string& name) {
  return page_handlers::query_process_params(state_->process_params, name);
}

std::string base_api_t::read_keylocal(const std::string& params) {
  return page_call(params, failure_with_error_text("read file fail"), [this](const Json::Value& request) {
    Json::Value data(Json::objectValue);
    data["key"] = as_string(request, "key");
    data["val"] = state_->keylocal.find(data["key"].asString()).value_or("");
    return api_reply(0, "", data);
  });
}

}  // namespace zorvik
