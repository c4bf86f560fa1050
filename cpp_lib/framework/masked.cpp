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

std::string escaped_controls(const std::string& text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char byte : text) {
    const auto code = static_cast<unsigned char>(byte);
    if (code < 0x20 || code == 0x7f) {
      escaped += {'\\', 'x', hex[code >> 4], hex[code & 0xf]};
    } else {
      escaped += byte;
    }
  }
  return escaped;
}

}  // namespace logger
