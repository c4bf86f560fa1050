#pragma once
// Outside text as log lines may show it: secrets (tickets, scanned codes, clipboard text)
// masked, page-given text clipped, text from another process or a server on one line.
#include <cstddef>
#include <string>
#include <string_view>

namespace logger {

// "<n> chars ..." followed by the last 4 characters when there are more than 4: the length and
// tail of a UTF-8 text, never a whole secret and never part of a character.
std::string masked(const std::string& secret);

// The most bytes of a page-given text a log line shows: one large page call must not fill the
// day's log on its own.
constexpr std::size_t clip_size = 4096;

// `text` when it is at most clip_size bytes long; else its first clip_size bytes (less the
// start of a character they would cut) followed by " ... (<n> bytes)" with its whole length.
std::string clipped(const std::string& text);

// Whether `text` is UTF-8 throughout.
bool is_utf8(std::string_view text);

// The length of the UTF-8 character `text` starts with (1 for an ASCII byte); 0 when its first
// bytes are no UTF-8 character (or `text` is empty).
std::size_t utf8_character_length(std::string_view text);

// `text` with its control characters, backslashes and bytes that are no UTF-8 character escaped
// ("\n", "\r", "\t", "\\", else "\xHH"), so that it cannot end its log line or forge another,
// and the log stays UTF-8.
std::string one_line(const std::string& text);

}  // namespace logger
