#include "cpp_lib/framework/json_text.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zorvik {
namespace {

TEST(json_helpers, as_string_is_strict) {
  Json::Value object;
  ASSERT_TRUE(Json::Reader().parse(R"({"s":"text","t":true,"f":false,"n":null,"i":3,"d":1.5,"a":[],"o":{}})", object));
  EXPECT_EQ(as_string(object, "s"), "text");
  EXPECT_EQ(as_string(object, "t"), "true");
  EXPECT_EQ(as_string(object, "f"), "false");
  EXPECT_EQ(as_string(object, "n"), "");
  EXPECT_EQ(as_string(object, "missing"), "");
  for (const char* key : {"i", "d", "a", "o"}) EXPECT_THROW(as_string(object, key), std::runtime_error) << key;
}

}  // namespace
}  // namespace zorvik
