/*
 * Checks request headers and chunked bodies against RFC 9112 framing before the request parser
 * acts on them. request_framing scans the raw header once: it refuses NUL bytes and bare CR or LF,
 * requires every line after the request line to be a field line, and gathers the Transfer-Encoding
 * codings and Content-Length values. trimmed, elements and decimal also parse send_file's Range
 * values. chunked_framing_t is a state machine fed one byte at a time that moves through size
 * line, data, CRLF, back to size line, and after a zero size through trailer lines until an empty
 * one.
 */
#include "app_shared/http_listener/request_framing.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "cpp_lib/framework/text_convert.h"

namespace zorvik::http {
namespace {

// An HTTP token character (RFC 9110 5.6.2), what a header field name is made of.
bool is_token_char(char c) {
  // The cast to unsigned char keeps bytes of 0x80 and above from reaching isalnum as negative
  // values.
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// True when `header` holds a CR or an LF that is not part of a CRLF. The request parser would
// skip a line ended by a bare LF where this framing counts it, so one could hide a request in
// another's body; a bare CR inside a line is refused as RFC 9112 2.2 allows.
bool has_bare_line_break(std::string_view header) {
  for (size_t at = header.find_first_of("\r\n"); at != std::string_view::npos;
       at = header.find_first_of("\r\n", at + 1)) {
    // Each CR must be followed by an LF, and each LF preceded by a CR; in "A\r\nB\n", the LF at
    // index 4 follows 'B', so the result is true.
    if (header[at] == '\r' ? at + 1 == header.size() || header[at + 1] != '\n' : at == 0 || header[at - 1] != '\r') {
      return true;
    }
    // Skips the LF of a CRLF so that the next search starts past it.
    if (header[at] == '\r') ++at;
  }
  return false;
}

}  // namespace

std::string_view trimmed(std::string_view text) {
  // Only spaces and tabs are removed, so " a b\t" becomes "a b", and an all-blank value becomes
  // empty.
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool is_field_line(std::string_view line) {
  const size_t colon = line.find(':');
  // A colon in first place means an empty name, and "Host :x" fails because the space is not a
  // token character.
  if (colon == 0 || colon == std::string_view::npos) return false;
  const std::string_view name = line.substr(0, colon);
  return std::all_of(name.begin(), name.end(), is_token_char);
}

std::vector<std::string_view> elements(std::string_view list) {
  std::vector<std::string_view> found;
  for (size_t begin = 0;;) {
    const size_t comma = list.find(',', begin);
    // Empty elements are kept, so "a,,b" gives "a", "", "b"; since decimal refuses empty text,
    // "Content-Length: 5," is malformed.
    found.push_back(trimmed(list.substr(begin, comma - begin)));
    if (comma == std::string_view::npos) return found;
    begin = comma + 1;
  }
}

std::optional<uint64_t> decimal(std::string_view text) {
  uint64_t number = 0;
  // from_chars takes no sign or leading blank for an unsigned type, so "+5", " 5" and "12a" fail,
  // and 18446744073709551616 is out of range.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

framing_t request_framing(std::string_view header) {
  // Run first, so the loop below can treat every LF as the end of a CRLF line.
  if (header.find('\0') != std::string_view::npos || has_bare_line_break(header)) return framing_t::malformed;
  std::vector<std::string_view> codings;
  bool has_coding = false;
  std::optional<uint64_t> length;
  for (size_t begin = header.find('\n') + 1; begin < header.size();) {
    const size_t end = std::min(header.find('\n', begin), header.size());
    // The last character dropped is the CR, which the bare-line check ensures comes before each
    // LF.
    std::string_view line = header.substr(begin, end - begin - 1);
    begin = end + 1;
    // The empty line ends the header section; nothing after it is looked at.
    if (line.empty()) break;
    if (!is_field_line(line)) return framing_t::malformed;
    const size_t colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 1);
    if (equals_ignoring_case(name, "Transfer-Encoding")) {
      has_coding = true;
      // Codings from several Transfer-Encoding fields are joined into one list, so "chunked" sent
      // in two fields gives two codings and is malformed.
      for (auto coding : elements(value)) codings.push_back(coding);
    } else if (equals_ignoring_case(name, "Content-Length")) {
      for (auto text : elements(value)) {
        const auto number = decimal(text);
        // "5, 5", or two fields both saying 5, is accepted as 5; "5, 6" is malformed.
        if (!number || (length && *length != *number)) return framing_t::malformed;
        length = number;
      }
    }
  }
  if (!has_coding) return framing_t::sound;
  if (codings.size() != 1 || !equals_ignoring_case(codings.front(), "chunked")) return framing_t::malformed;
  // A header with both fields is framed as chunked, and its connection is closed after the answer.
  return length ? framing_t::close_after_answer : framing_t::sound;
}

std::string_view request_target(std::string_view header) {
  // For "GET /a?b HTTP/1.1\r\n" this yields "/a?b"; a line without a space yields empty.
  const std::string_view line = header.substr(0, header.find('\r'));
  const size_t begin = std::min(line.find(' '), line.size());
  const size_t end = std::min(line.find(' ', begin + 1), line.size());
  return line.substr(std::min(begin + 1, end), end - std::min(begin + 1, end));
}

bool body_is_parsed(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

chunked_framing_t::verdict_t chunked_framing_t::take(char c) {
  switch (state) {
    case state_t::size_line:
    case state_t::trailer_line:
      if (c != '\n') {
        // A line of kMaxLine bytes, its CR included, may take no more bytes.
        if (line.size() >= kMaxLine) return verdict_t::malformed;
        line += c;
        return verdict_t::more;
      }
      if (!line.ends_with('\r')) return verdict_t::malformed;
      line.pop_back();
      return state == state_t::size_line ? end_size_line() : end_trailer_line();
    case state_t::data:
      // Data bytes are only counted, never examined; data_left is never zero here, because a zero
      // size leads to the trailer.
      if (--data_left == 0) state = state_t::data_cr;
      return verdict_t::more;
    case state_t::data_cr:
      state = state_t::data_lf;
      // The state advances before the byte is checked; after malformed, no more bytes are
      // expected.
      return c == '\r' ? verdict_t::more : verdict_t::malformed;
    case state_t::data_lf:
      state = state_t::size_line;
      return c == '\n' ? verdict_t::more : verdict_t::malformed;
    case state_t::complete:
      break;
  }
  // A byte arriving after the body is complete is malformed.
  return verdict_t::malformed;
}

chunked_framing_t::verdict_t chunked_framing_t::end_size_line() {
  uint64_t size = 0;
  // Base 16 accepts no "0x" and no sign: "1a;x=1" gives 26, while an empty line or a size past 64
  // bits is malformed.
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
  std::string_view rest(end, static_cast<size_t>(line.data() + line.size() - end));
  if (error != std::errc()) return verdict_t::malformed;
  // Blanks may come before ';', but "1a x" is malformed.
  rest = rest.substr(std::min(rest.find_first_not_of(" \t"), rest.size()));
  if (!rest.empty() && rest.front() != ';') return verdict_t::malformed;
  line.clear();
  data_left = size;
  state = size == 0 ? state_t::trailer_line : state_t::data;
  return verdict_t::more;
}

chunked_framing_t::verdict_t chunked_framing_t::end_trailer_line() {
  // An empty trailer line ends the body.
  if (line.empty()) {
    state = state_t::complete;
    return verdict_t::complete;
  }
  if (!is_field_line(line)) return verdict_t::malformed;
  line.clear();
  return verdict_t::more;
}

}  // namespace zorvik::http
