#pragma once
// Strict reading of JSON members: jsoncpp turns numbers into text silently; pages' members don't.
#include <json/json.h>

#include <string>

namespace zorvik {

// A member read as text: absent or null gives "", a string itself, a boolean "true"/"false".
// Any other type throws std::runtime_error (numbers are not silently turned into text).
std::string as_string(const Json::Value& object, const char* key);

}  // namespace zorvik
