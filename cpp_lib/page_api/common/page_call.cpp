/*
 * Wraps every JSON page function in three steps. It parses the parameter text as an object, runs
 * the handler, and turns a parse failure or a std::exception into a reply from one of the
 * factories below.
 */
#include "cpp_lib/page_api/common/page_call.h"

#include "cpp_lib/page_api/common/api_reply.h"

namespace zorvik {

std::string page_call(const std::string& params, const failure_reply_t& failure, const request_handler_t& handler) {
  const auto request = parse_json_object(params);
  // The null exception pointer is how a failure reply tells "text did not parse" from "handler
  // threw".
  if (!request) return failure(params, nullptr);
  try {
    return handler(*request);
  } catch (const std::exception& e) {
    return failure(params, &e);
  }
}

failure_reply_t failure_with_params(const std::string& context, const Json::Value& data, bool data_is_text) {
  // Captures by value because the returned function outlives this call. For example, context "bad:
  // " with params "{x" gives msg "bad: {x".
  return [context, data, data_is_text](const std::string& params, const std::exception*) {
    return api_reply(-1, context + params, data, data_is_text);
  };
}

failure_reply_t fixed_failure(const std::string& msg, const Json::Value& data) {
  return [msg, data](const std::string&, const std::exception*) { return api_reply(-1, msg, data); };
}

failure_reply_t failure_with_error_text(const std::string& msg) {
  return [msg](const std::string&, const std::exception* error) {
    // A parse failure has no exception, so data becomes "".
    return api_reply(-1, msg, error ? error->what() : "");
  };
}

}  // namespace zorvik
