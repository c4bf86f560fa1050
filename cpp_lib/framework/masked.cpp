#include "cpp_lib/framework/masked.h"

namespace logger {

namespace {

bool starts_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

}  // namespace

std::string masked(const std::string& secret) {
  std::size_t characters = 0;
  for (char byte : secret) characters += starts_character(byte);
  std::string text = std::to_string(characters) + " chars ...";
  if (characters <= 4) return text;
  std::size_t tail = secret.size();
  for (std::size_t kept = 0; kept < 4;) kept += starts_character(secret[--tail]);
  return text + secret.substr(tail);
}

std::string clipped(const std::string& text) {
  if (text.size() <= clip_size) return text;
  std::size_t end = clip_size;
  for (int back = 0; back < 3 && !starts_character(text[end]); ++back) --end;  // a UTF-8 character has at most 4 bytes
  return text.substr(0, end) + " ... (" + std::to_string(text.size()) + " bytes)";
}

std::string one_line(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string line;
  line.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      case '\t': line += "\\t"; break;
      case '\\': line += "\\\\"; break;
      default:
        if (byte >= 0x20 && byte != 0x7F) {
          line += c;
        } else {
          line += "\\x";
          line += hex[byte >> 4];
          line += hex[byte & 0xF];
        }
    }
  }
  return line;
}

}  // namespace logger
