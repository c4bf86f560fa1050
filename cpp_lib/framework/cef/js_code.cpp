#include "cpp_lib/framework/cef/js_code.h"

namespace zorvik::cef {

namespace {

// Appends the text escaped as escape_js_string describes.
void append_escaped(std::string& out, const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '\'': out += "\\'"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\0': out += "\\x00"; continue;
      default: break;
    }
    // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) end a line inside a literal too.
    if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out += c;
  }
}

}  // namespace

std::string escape_js_string(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  append_escaped(out, text);
  return out;
}

// Built in one string: a reply is copied once on its way into the code.
std::string js_call_code(const std::string& function_name, const std::string& argument) {
  std::string code;
  code.reserve(function_name.size() + argument.size() + 12);
  code += function_name;
  code += "('";
  append_escaped(code, argument);
  code += "')";
  return code;
}

}  // namespace zorvik::cef
