/*
 * Prepares outside text for log lines: masks secrets to a character count and tail, clips long
 * text at a character start, and escapes text onto one UTF-8 line. Character starts are found by
 * skipping UTF-8 continuation bytes; whole-text validity comes from a UTF-8 decode of the
 * platform.
 */
#include "cpp_lib/framework/masked.h"

#include <string_view>

#include "platform/win/core/codepage.h"

namespace logger {

namespace {

// Continuation bytes are 10xxxxxx; counting the other bytes counts characters.
bool starts_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

}  // namespace

bool is_utf8(std::string_view text) { return win::multibyte_to_wide(win::code_page::utf8, text).has_value(); }

std::size_t utf8_character_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text.front());
  if (lead < 0x80) return 1;
  // The lead byte gives the length (0xE4 gives 3); a continuation byte as lead gives 0, and
  // decoding the bytes checks the rest.
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  return length != 0 && length <= text.size() && is_utf8(text.substr(0, length)) ? length : 0;
}

std::string masked(const std::string& secret) {
  std::size_t characters = 0;
  for (char byte : secret) characters += starts_character(byte);
  std::string text = std::to_string(characters) + " chars ...";
  if (characters <= 4) return text;
  std::size_t tail = secret.size();
  // Walks back until four start bytes pass: "abcdé" (5 characters, 6 bytes) gives "5 chars
  // ...bcdé".
  for (std::size_t kept = 0; kept < 4;) kept += starts_character(secret[--tail]);
  return text + secret.substr(tail);
}

std::string clipped(const std::string& text) {
  if (text.size() <= clip_size) return text;
  std::size_t end = clip_size;
  // text[end] exists because the text is longer than clip_size; stepping back lands the cut on a
  // character's start.
  for (int back = 0; back < 3 && !starts_character(text[end]); ++back) --end;  // a UTF-8 character has at most 4 bytes
  return text.substr(0, end) + " ... (" + std::to_string(text.size()) + " bytes)";
}

std::string one_line(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  // Bytes of no UTF-8 character are escaped as well, so that every log stays UTF-8; a text that
  // is UTF-8 throughout is not looked at character by character.
  const bool all_utf8 = is_utf8(text);
  std::string line;
  line.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      // A valid text is copied byte by byte, which keeps its characters intact.
      const std::size_t length = all_utf8 ? 1 : utf8_character_length(std::string_view(text).substr(at));
      if (length != 0) {
        line.append(text, at, length);
        at += length;
        continue;
      }
    }
    // Bytes of no valid character fall through: a lone 0xFF becomes "\xFF".
    ++at;
    switch (c) {
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      case '\t': line += "\\t"; break;
      case '\\': line += "\\\\"; break;
      default:
        if (byte >= 0x20 && byte < 0x7F) {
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
