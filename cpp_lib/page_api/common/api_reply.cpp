#include "cpp_lib/page_api/common/api_reply.h"

#include <rapidjson/reader.h>

#include <algorithm>
#include <sstream>

#include "platform/cef/cef_text.h"

namespace zorvik {

namespace {

const Json::StreamWriterBuilder& compact_builder() {
  static const Json::StreamWriterBuilder builder = [] {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;
    return b;
  }();
  return builder;
}

std::string without_line_feeds(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  return text;
}

// True when `text` is one JSON value (RFC 8259) with only white space around it: no comments,
// trailing commas, text after the value, raw control characters in strings, leading zeros or
// number signs without digits, which the reader otherwise lets through. Bytes that are no
// UTF-8 pass inside strings.
bool is_strict_json(const std::string& text) {
  if (text.find('\0') != std::string::npos) return false;  // the stream below ends at a NUL
  rapidjson::StringStream stream(text.c_str());
  rapidjson::BaseReaderHandler<> ignored;
  return !rapidjson::Reader().Parse<rapidjson::kParseIterativeFlag>(stream, ignored).IsError();
}

}  // namespace

std::string write_compact_json(const Json::Value& value) {
  return Json::writeString(compact_builder(), value);
}

std::string api_reply(int code, const std::string& msg, const Json::Value& data,
                      bool data_is_text) {
  try {
    Json::Value reply(Json::objectValue);
    reply["code"] = code;
    reply["msg"] = msg;
    reply["data"] = data_is_text ? Json::Value(write_compact_json(data)) : data;
    return without_line_feeds(write_compact_json(reply));
  } catch (const std::exception& e) {
    Json::Value reply(Json::objectValue);
    reply["code"] = -1;
    reply["msg"] = e.what();
    reply["data"] = "";
    return without_line_feeds(write_compact_json(reply));
  }
}

std::optional<Json::Value> parse_json(const std::string& raw_text) {
  if (!is_strict_json(raw_text)) return std::nullopt;
  Json::Value value;
  if (!read_json(make_valid_utf8(raw_text), value)) return std::nullopt;
  return value;
}

std::optional<Json::Value> parse_json_object(const std::string& text) {
  auto value = parse_json(text);
  if (!value || !value->isObject()) return std::nullopt;
  return value;
}

}  // namespace zorvik
