#pragma once
// The streams an outbound call's client reads its answer through: the answer's head is read only
// while its lines stay within the lengths the call reads, whatever the server sends.
#include <cstddef>
#include <string>

#include <httplib.h>
#include <openssl/ssl.h>

namespace zorvik::outbound {

// Passes an answer through from `inner`, refusing (a read failure) a head line longer than
// `max_status_line` for a status line (and every line of a "100 Continue" answer, after which
// the library reads a status line again) or `max_head_line` for a header line; after the head's
// blank line, the body passes untouched.
class head_bounded_stream_t : public httplib::Stream {
 public:
  head_bounded_stream_t(httplib::Stream& inner, std::size_t max_status_line, std::size_t max_head_line)
      : inner_(inner), max_status_line_(max_status_line), max_head_line_(max_head_line) {}

  // A head line was too long.
  bool refused() const { return refused_; }

  bool is_readable() const override { return inner_.is_readable(); }
  bool is_writable() const override { return inner_.is_writable(); }
  ssize_t read(char* data, size_t size) override;
  ssize_t write(const char* data, size_t size) override { return inner_.write(data, size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { inner_.get_remote_ip_and_port(ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { inner_.get_local_ip_and_port(ip, port); }
  socket_t socket() const override { return inner_.socket(); }

 private:
  // Takes the head's next byte; false when it makes its line too long.
  bool take(char byte);

  httplib::Stream& inner_;
  const std::size_t max_status_line_;
  const std::size_t max_head_line_;
  bool refused_ = false;
  bool head_done_ = false;
  bool in_status_line_ = true;
  char status_code_[3] = {};  // of the last status line
  bool interim_ = false;      // the last status line was of a "100 Continue"
  std::size_t line_length_ = 0;
  char previous_ = 0;
};

// A TLS connection made by the library's client (`tls` over the blocking `socket`), with the
// client's time-outs for each wait to read or write.
class tls_stream_t : public httplib::Stream {
 public:
  struct timeouts_t {
    time_t read_sec, read_usec, write_sec, write_usec;
  };
  tls_stream_t(SSL* tls, int socket, const timeouts_t& timeouts) : tls_(tls), socket_(socket), timeouts_(timeouts) {}

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* data, size_t size) override;
  ssize_t write(const char* data, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return socket_; }

 private:
  SSL* const tls_;
  const int socket_;
  const timeouts_t timeouts_;
};

}  // namespace zorvik::outbound
