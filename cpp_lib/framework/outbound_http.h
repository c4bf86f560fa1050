#pragma once
// Calls to servers outside the program (café server, cloud service, material hosts), bounded
// whatever the server does: one deadline for the whole exchange, name lookup and connect to last
// byte and every redirect hop, a limit on the answer's body, and a stop that cancels the call from any thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <httplib.h>

#include "cpp_lib/framework/logger.h"

namespace zorvik::outbound {

// The deadline of a call that needs no more than a few round trips.
constexpr std::chrono::seconds short_call_deadline{5};

// Cancels the calls made with it, at once and from any thread; calls started later fail at once.
class stop_t {
 public:
  void request();
  bool requested() const;

 private:
  friend class watch_t;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool requested_ = false;
};

enum class redirects_t {
  none,         // a redirect is the answer
  same_origin,  // followed while it stays on the same scheme, host and port
  any_origin,   // followed anywhere; the request's own headers go only to the first URL's origin
};

struct limits_t {
  std::chrono::milliseconds deadline;  // connect to last byte, redirects included
  std::size_t max_body;                // bytes of an answer's body; more fails the call
  // Per connection attempt, within the deadline: an unreachable server must not hold a call for
  // the library's default of minutes.
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(3);
  // When not zero, a connection that receives no byte for this long fails the call ("stalled");
  // a call that keeps receiving runs to its deadline.
  std::chrono::milliseconds stall_timeout{0};
};

// A name's further addresses are tried this long after the last attempt began while it is still
// pending (at once when it fails); the first connection made is used, the others are closed.
constexpr std::chrono::milliseconds connect_attempt_delay{250};

struct url_t {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case, IPv6 in brackets
  int port = 0;
  std::string target;  // path and query; "/" at least
};
// The longest address a call takes: as long as servers take in a request line, and far above
// any real address. (A longer Location never arrives: a call reads no header line longer than
// max_head_line.)
constexpr std::size_t max_url_length = 8192;
// Nothing for a text that is no http or https URL or longer than max_url_length.
std::optional<url_t> parse_url(const std::string& text);

// A host as a URL names it: an IPv6 address in brackets, in its shortest form, whether or not it
// is given in brackets ("FD79:0::1" or "[fd79::1]": "[fd79::1]"); a name or IPv4 address as it is.
std::string url_host(const std::string& host);
// A URL's host without the brackets of an IPv6 address.
std::string bare_host(const std::string& host);

struct request_t {
  std::string method = "GET";
  std::string url;  // "scheme://host[:port]/target"
  httplib::Headers headers;
  std::string body;
  std::string content_type;  // sent when not empty
  redirects_t redirects = redirects_t::none;
  // Sets up each TLS connection's client (certificates) for the host it goes to (an IPv6 address
  // in brackets).
  std::function<void(httplib::SSLClient&, const std::string& host)> prepare_tls;
  // Given the answer's head; false cancels the call. Not given redirects that are followed.
  std::function<bool(const httplib::Response&)> on_head;
  // Given the body as it comes instead of keeping it; false cancels the call.
  std::function<bool(const char* data, std::size_t size)> on_body;
};

// The longest lines of an answer's head that a call reads, line end included: its status line
// (the library matches it with a pattern whose stack grows with the line), and each header line.
constexpr std::size_t max_status_line = 256;
constexpr std::size_t max_head_line = CPPHTTPLIB_HEADER_MAX_LENGTH;

// Why a call gave no answer.
// `no_thread`: the system gave no thread to watch the call. `too_long`: the URL is longer than
// max_url_length. `malformed`: the answer's head has a line longer than the call reads.
enum class failure_t {
  none, bad_url, too_long, connect, timeout, stalled, tls, tls_verification, dropped, size, stopped, canceled, no_thread,
  malformed
};

struct answer_t {
  failure_t failure = failure_t::none;
  int status = 0;
  std::string body;  // empty when the request had on_body

  // An answer came whole (any status). A redirect that is not followed (it leaves the origin, or
  // one hop too many) is an answer.
  explicit operator bool() const { return failure == failure_t::none; }
};

// What a failure log line adds: "connect", "time-out", "stalled", "TLS verification", "size",
// "no thread", "address too long", "malformed answer", "status 500"...
std::string cause_of(const answer_t& answer);

// Logs "<method> <url>: <cause>." after a call's own failure line (the URL clipped).
void log_cause(const logger::log_callback_t& log, logger::level_t level, const request_t& request,
               const std::string& cause);

// The most redirects one call follows.
constexpr int max_redirects = 20;

// Runs the exchange on the calling thread; returns by the deadline whatever the server and the
// name resolver do. A host name is looked up within the deadline with the time-out and attempts
// of the system resolver's configuration (resolv.conf, RES_OPTIONS). `stop` may be null.
answer_t exchange(const request_t& request, const limits_t& limits, stop_t* stop = nullptr);

}  // namespace zorvik::outbound
