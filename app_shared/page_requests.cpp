#include "app_shared/page_requests.h"

#include <exception>

#include "cpp_lib/framework/json_text.h"
#include "cpp_lib/page_api/common/api_reply.h"

std::string answer_or_exception(const std::string& label, const std::function<std::string()>& body) {
  try {
    return body();
  } catch (const std::exception& error) {
    return zorvik::api_reply(-1, label + error.what(), "");
  }
}

Json::Value read_page_request(const std::string& params) {
  return zorvik::parse_json(params).value_or(Json::Value(Json::objectValue));
}
