#pragma once
// Reading JSON text from outside within a depth that any thread's stack holds, and strict reading
// of JSON members: jsoncpp turns numbers into text silently; pages' members don't.
#include <json/json.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace zorvik {

// The most values one inside another (`[[1]]` is three) in JSON text read from outside. jsoncpp
// reads, copies, writes and frees a value by a call per level (about 600 bytes of stack each), so
// deeper text is refused; pages, servers and services send a few levels.
constexpr std::size_t max_json_depth = 100;

// Reads `text` into `value` as jsoncpp's reader does by default (comments allowed, text after the
// value ignored); false when it is no JSON or nested deeper than max_json_depth. After a failure
// `value` holds what was read before it.
bool read_json(std::string_view text, Json::Value& value);

// A member read as text: absent or null gives "", a string itself, a boolean "true"/"false".
// Any other type throws std::runtime_error (numbers are not silently turned into text).
std::string as_string(const Json::Value& object, const char* key);

}  // namespace zorvik
