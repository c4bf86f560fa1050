/*
 * Reads outside JSON with jsoncpp under a nesting limit, and reads members strictly as text.
 * read_json makes one reader configuration with stackLimit set to max_json_depth and a fresh
 * reader from it on each call.
 */
#include "cpp_lib/framework/json_text.h"

#include <memory>
#include <stdexcept>

namespace zorvik {

bool read_json(std::string_view text, Json::Value& value) {
  // Built once, at the first call; each call then makes its own reader from it, so calls share no
  // reader.
  static const Json::CharReaderBuilder builder = [] {
    Json::CharReaderBuilder settings;
    settings["stackLimit"] = static_cast<Json::UInt>(max_json_depth);
    return settings;
  }();
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  try {
    // A null errors argument builds no message text.
    return reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
  } catch (const std::exception&) {
    return false;  // nested deeper than the limit
  }
}

std::string as_string(const Json::Value& object, const char* key) {
  const Json::Value& member = object[key];
  if (member.isNull()) return {};
  if (member.isString()) return member.asString();
  if (member.isBool()) return member.asBool() ? "true" : "false";
  throw std::runtime_error("Type is not convertible to string");
}

}  // namespace zorvik
