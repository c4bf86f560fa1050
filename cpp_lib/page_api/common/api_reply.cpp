#include "cpp_lib/page_api/common/api_reply.h"

#include <algorithm>
#include <memory>
#include <sstream>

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

// True when `text` holds a "/" outside strings: JSON has none there, only comments do.
bool has_comment(const std::string& text) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '/') {
      return true;
    }
  }
  return false;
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

std::optional<Json::Value> parse_json(const std::string& text) {
  // The reader takes comments in some places whatever its settings, and keeps them for the
  // writer: refuse them before reading.
  if (has_comment(text)) return std::nullopt;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;  // nesting too deep for the reader
  }
  return value;
}

std::optional<Json::Value> parse_json_object(const std::string& text) {
  auto value = parse_json(text);
  if (!value || !value->isObject()) return std::nullopt;
  return value;
}

}  // namespace zorvik
