#include "cpp_lib/framework/json_text.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/support/small_stack.h"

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

// Values `levels` deep, one inside another: arrays, or objects holding one member.
std::string nested_arrays(std::size_t levels) { return std::string(levels - 1, '[') + "1" + std::string(levels - 1, ']'); }
std::string nested_objects(std::size_t levels) {
  std::string text;
  for (std::size_t level = 1; level < levels; ++level) text += "{\"a\":";
  return text + "1" + std::string(levels - 1, '}');
}

// Text from outside is read, copied, written and freed on any thread: what it may nest is read
// on a small stack, anything deeper is refused before it is read, whatever its depth.
TEST(json_helpers, read_json_refuses_text_nested_past_the_limit_on_a_small_stack) {
  struct depth_case {
    std::string text;
    bool read;
  };
  const depth_case cases[] = {
      {nested_arrays(max_json_depth), true},
      {nested_objects(max_json_depth), true},
      {nested_arrays(max_json_depth + 1), false},
      {nested_objects(max_json_depth + 1), false},
      {std::string(max_json_depth, '[') + std::string(max_json_depth, ']'), true},
      {std::string(max_json_depth + 1, '[') + std::string(max_json_depth + 1, ']'), false},
      {nested_objects(1000), false},
      {std::string(100'000, '['), false},
      {std::string(1'000'000, '{'), false},
  };
  for (const auto& c : cases) {
    const std::string written = test_support::run_on_small_stack([&] {
      Json::Value value;
      if (!read_json(c.text, value)) return std::string("refused");
      const Json::Value copy = value;
      Json::StreamWriterBuilder compact;
      compact["indentation"] = "";
      return Json::writeString(compact, copy);
    });
    EXPECT_EQ(written, c.read ? c.text : "refused") << c.text.substr(0, 40) << "... (" << c.text.size() << " bytes)";
  }
}

}  // namespace
}  // namespace zorvik
