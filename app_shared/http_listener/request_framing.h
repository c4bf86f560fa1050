#pragma once
// How a request is framed (RFC 9112): which request headers are refused, how a body is
// delimited, and a chunked body's framing as it is read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik::http {

enum class framing_t { sound, close_after_answer, malformed };

// How a request header (request line included) frames its body (RFC 9112 5, 6): malformed when
// it holds a NUL byte, a CR or LF outside a CRLF, a line that is no field line, a transfer
// coding other than one "chunked", or a Content-Length that is no decimal number or differs
// from another; a request with both Transfer-Encoding and Content-Length is read as chunked,
// and its connection is closed after the answer.
framing_t request_framing(std::string_view header);

// The request target of a header's request line.
std::string_view request_target(std::string_view header);

// The methods whose body the server's request parser reads; any other request's body is left.
bool body_is_parsed(const std::string& method);

// True when `line` (without its CRLF) is a header field line RFC 9112 5 allows: a token, a colon
// at once after it, then the value. A line without a colon, a name holding whitespace or other
// characters, whitespace before the colon and a folded continuation line are refused.
bool is_field_line(std::string_view line);

// A field value without the blanks around it.
std::string_view trimmed(std::string_view text);

// The comma-separated elements of a header value, trimmed.
std::vector<std::string_view> elements(std::string_view list);

// A decimal number of 1*DIGIT within 64 bits; nothing for any other text.
std::optional<uint64_t> decimal(std::string_view text);

// Follows a chunked body (RFC 9112 7.1) as it is read: a chunk size is 1*HEXDIG within 64 bits,
// optionally followed by extensions after ";"; chunk data ends in CRLF; the trailer section
// holds field lines and ends with an empty line.
class chunked_framing_t {
 public:
  enum class verdict_t { more, complete, malformed };

  // Takes the next byte of the body.
  verdict_t take(char c);

  bool complete() const { return state == state_t::complete; }

 private:
  enum class state_t { size_line, data, data_cr, data_lf, trailer_line, complete };
  // Longer chunk-size or trailer lines are refused.
  static constexpr size_t kMaxLine = 4096;

  verdict_t end_size_line();
  verdict_t end_trailer_line();

  state_t state = state_t::size_line;
  std::string line;
  uint64_t data_left = 0;
};

}  // namespace zorvik::http
