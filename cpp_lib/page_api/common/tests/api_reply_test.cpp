#include "cpp_lib/page_api/common/api_reply.h"

#include <gtest/gtest.h>

#include "tests/support/small_stack.h"

namespace zorvik {
namespace {

struct reply_case {
  const char* name;
  int code;
  std::string msg;
  Json::Value data;
  bool data_is_text;
  std::string expected;
};

TEST(api_reply, writes_compact_members_in_key_order) {
  const reply_case cases[] = {
      {"text_fail", 0, "", Json::Value("fail"), true, R"({"code":0,"data":"\"fail\"","msg":""})"},
      {"text_null", 0, "", Json::Value(), true, R"({"code":0,"data":"null","msg":""})"},
      {"value_null", 0, "", Json::Value(), false, R"({"code":0,"data":null,"msg":""})"},
      {"quote_in_msg", -1, "a\"b", Json::Value(""), false, R"({"code":-1,"data":"","msg":"a\"b"})"},
      {"line_feed_in_msg", -1, "a\nb", Json::Value(""), false, R"({"code":-1,"data":"","msg":"a\nb"})"},
      {"backslash_in_data", 0, "", Json::Value("C:\\a"), false, R"({"code":0,"data":"C:\\a","msg":""})"},
      {"utf8_unchanged", 0, "网吧", Json::Value("'x'"), false, R"({"code":0,"data":"'x'","msg":"网吧"})"},
  };
  for (const auto& c : cases) {
    const std::string reply = api_reply(c.code, c.msg, c.data, c.data_is_text);
    EXPECT_EQ(reply, c.expected) << c.name;
    EXPECT_EQ(reply.find('\n'), std::string::npos) << c.name;
    EXPECT_EQ(reply.rfind("{\"code\":", 0), 0u) << c.name;
  }
}

TEST(api_reply, object_data_as_text_is_compact_json_string) {
  Json::Value data(Json::objectValue);
  data["b"] = 1;
  data["a"] = "x";
  EXPECT_EQ(api_reply(0, "", data, true), R"({"code":0,"data":"{\"a\":\"x\",\"b\":1}","msg":""})");
}

TEST(json_helpers, parse_json_object_accepts_only_objects) {
  EXPECT_TRUE(parse_json_object(R"({"a":1})"));
  for (const char* text : {"", "not json", "[1,2]", "3", "\"s\"", "null", "{\"a\":"}) {
    EXPECT_FALSE(parse_json_object(text)) << text;
  }
  // Nesting deeper than the reader allows is refused, not thrown.
  EXPECT_FALSE(parse_json(std::string(5000, '[')));
  EXPECT_FALSE(parse_json_object("{\"a\":" + std::string(5000, '[')));
}

// A comment kept by the reader would be written back into a reply, which then is no JSON.
TEST(json_helpers, texts_with_comments_are_refused) {
  for (const char* text : {"{\"a\":1 // c\n}", "{\"a\":1 /* c */}", "// c\n{\"a\":1}", "{\"a\":/* c */1}",
                           "[1, // c\n2]", "{\"a\":1}\n// c", "{\"a\":\"\\\"\"}//"}) {
    EXPECT_FALSE(parse_json(text)) << text;
  }
  EXPECT_EQ(write_compact_json(*parse_json(R"({"a":"// no comment \"/*\" \\"})")), R"({"a":"// no comment \"/*\" \\"})");
}

// Texts RFC 8259 refuses, which the reader alone would take (most of them with a meaning of
// its own), and texts it accepts.
TEST(json_helpers, only_strict_json_is_accepted) {
  const std::string refused[] = {
      R"({"a":1} x)",
      R"({"a":1}{})",
      "{\"a\":1}\n]",
      std::string("{\"a\":1}\0x", 9),
      R"([1,])",
      R"({"a":1,})",
      R"([1,,2])",
      "[\"a\tb\"]",
      "[\"a\nb\"]",
      "[\"a\x01\"]",
      "[\"a\x1f\"]",
      std::string("[\"a\0\"]", 6),
      "01",
      "[01]",
      R"({"a":-01})",
      "-",
      "[-]",
      R"({"a":-})",
      "-a",
      "+1",
      ".5",
      "1.",
      "1e",
      "NaN",
      "[Infinity]",
      "'a'",
      "{a:1}",
      "[1 2]",
      R"(["\x"])",
      "{\"a\":1}\xff",
      "",
      " ",
      std::string(2000, '[') + std::string(2000, ']'),  // valid, but deeper than the reader allows
  };
  for (const auto& text : refused) EXPECT_FALSE(parse_json(text)) << ::testing::PrintToString(text);

  const std::pair<std::string, std::string> accepted[] = {
      {" \t\r\n{\"a\" : [1, -0, 0.5, 1e3, -1E-2, true, false, null]} \n",
       R"({"a":[1,0,0.5,1000.0,-0.01,true,false,null]})"},
      {"0", "0"},
      {"-0.0", "-0.0"},
      {R"("a\tb\u00e9\ud83d\ude00")", "\"a\\tb\u00e9\U0001F600\""},
      {R"({"a":1,"a":2})", R"({"a":2})"},
  };
  for (const auto& [text, written] : accepted) {
    const auto value = parse_json(text);
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(write_compact_json(*value), written) << text;
  }
}

// Bytes that are no UTF-8 would be written back into replies unchanged: one U+FFFD each.
TEST(json_helpers, invalid_utf8_in_strings_becomes_replacement_characters) {
  const auto value = parse_json_object("{\"name\":\"\xd6\xd0x\xff\",\"\xc3\":1}");
  ASSERT_TRUE(value);
  EXPECT_EQ(api_reply(0, "", *value),
            "{\"code\":0,\"data\":{\"name\":\"\uFFFD\uFFFDx\uFFFD\",\"\uFFFD\":1},\"msg\":\"\"}");
  EXPECT_EQ(as_string(*parse_json_object("{\"a\":\"网吧\"}"), "a"), "网吧");
}

// Strict JSON the jsoncpp reader alone would have taken (up to its own limit of 1000 levels) is
// refused past max_json_depth, so that parsing it and writing it back into a reply fit a small
// stack.
TEST(json_helpers, valid_json_nested_past_the_limit_is_refused_on_a_small_stack) {
  const auto object_levels = [](std::size_t levels) {
    std::string text;
    for (std::size_t level = 1; level < levels; ++level) text += "{\"a\":";
    return text + "1" + std::string(levels - 1, '}');
  };
  struct depth_case {
    std::string text;
    bool parsed;
  };
  const depth_case cases[] = {
      {object_levels(max_json_depth), true},
      {object_levels(max_json_depth + 1), false},
      {object_levels(999), false},
      {std::string(999, '[') + std::string(999, ']'), false},
      {"{\"a\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}", false},
  };
  for (const auto& c : cases) {
    const std::string reply = test_support::run_on_small_stack([&] {
      const auto value = parse_json_object(c.text);
      return value ? api_reply(0, "", *value) : std::string("refused");
    });
    EXPECT_EQ(reply, c.parsed ? "{\"code\":0,\"data\":" + c.text + ",\"msg\":\"\"}" : "refused")
        << c.text.substr(0, 40) << "... (" << c.text.size() << " bytes)";
  }
}

}  // namespace
}  // namespace zorvik
