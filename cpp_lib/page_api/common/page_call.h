#pragma once
// One shape for every page function: the parameter text in, the reply text out, never a throw.
// Handlers of JSON parameters run through page_call.
#include <json/json.h>

#include <exception>
#include <functional>
#include <string>

namespace zorvik {

// A handler of a request that parsed as a JSON object.
using request_handler_t = std::function<std::string(const Json::Value& request)>;

// The reply of a handler whose parameters cannot be used: `error` is the exception the handler
// threw, or null when the text is no JSON object.
using failure_reply_t = std::function<std::string(const std::string& params, const std::exception* error)>;

// Parses `params` as a JSON object and answers what `handler` answers for it; text that is no
// JSON object, and any std::exception from the handler, answer `failure`.
std::string page_call(const std::string& params, const failure_reply_t& failure, const request_handler_t& handler);

// The failure replies the handlers use.
// code -1, msg `context` followed by the parameter text, `data` (written as text when asked).
failure_reply_t failure_with_params(const std::string& context, const Json::Value& data, bool data_is_text = false);
// code -1, a fixed msg and data.
failure_reply_t fixed_failure(const std::string& msg, const Json::Value& data);
// code -1, a fixed msg; data is the exception's text, or "" for text that is no JSON object.
failure_reply_t failure_with_error_text(const std::string& msg);

}  // namespace zorvik
