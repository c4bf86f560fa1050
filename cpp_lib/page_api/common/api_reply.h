#pragma once
// The reply text of a page call and the JSON helpers every page entry shares.
#include <json/json.h>

#include <optional>
#include <string>

#include "cpp_lib/framework/json_text.h"

namespace zorvik {

// {"code":..,"data":..,"msg":..} as compact UTF-8 JSON without line feeds. With data_is_text
// the data member is a JSON string holding the compact text of `data`.
std::string api_reply(int code, const std::string& msg, const Json::Value& data = Json::Value(""),
                      bool data_is_text = false);

// Compact JSON text: no blanks, no trailing line feed, members in key order, UTF-8 unescaped.
std::string write_compact_json(const Json::Value& value);

// The parsed text when it is one JSON value (RFC 8259) with only white space around it, else
// nullopt (also when nested deeper than max_json_depth). Bytes of its strings that are no
// UTF-8 become U+FFFD.
std::optional<Json::Value> parse_json(const std::string& text);

// The parsed text when it is a JSON object; any other text or value gives nullopt.
std::optional<Json::Value> parse_json_object(const std::string& text);

}  // namespace zorvik
