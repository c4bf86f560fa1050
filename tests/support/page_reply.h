#pragma once
// Reading page-call replies in tests (link page_api_reply).
#include <gtest/gtest.h>
#include <json/json.h>

#include <set>
#include <string>

#include "cpp_lib/page_api/common/api_reply.h"

namespace test_support {

// The parsed reply; fails the test when the text is not a JSON object.
inline Json::Value parsed(const std::string& reply) {
  auto value = zorvik::parse_json_object(reply);
  EXPECT_TRUE(value) << reply;
  return value.value_or(Json::Value());
}

// The strings of a JSON array as a set, for arrays whose order is not fixed.
inline std::set<std::string> string_set(const Json::Value& array) {
  std::set<std::string> values;
  for (const auto& value : array) values.insert(value.asString());
  return values;
}

}  // namespace test_support
