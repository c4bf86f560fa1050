#include "cpp_lib/framework/json_text.h"

#include <stdexcept>

namespace zorvik {

std::string as_string(const Json::Value& object, const char* key) {
  const Json::Value& member = object[key];
  if (member.isNull()) return {};
  if (member.isString()) return member.asString();
  if (member.isBool()) return member.asBool() ? "true" : "false";
  throw std::runtime_error("Type is not convertible to string");
}

}  // namespace zorvik
