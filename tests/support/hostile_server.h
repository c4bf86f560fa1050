#pragma once
// A stand-in for a café server, cloud service or material host that misbehaves, on 127.0.0.1 (or
// another IPv4 or IPv6 address) at a free port, over plain TCP or TLS: it answers every request in one way the test picks.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_pki.h"

namespace test_support {

enum class hostile_t {
  answer,           // the status and body set with answer()
  verbatim,         // the text set with answer_verbatim(), as it is
  silent,           // reads the request, then sends nothing
  trickle_head,     // short header lines, one byte each pace, never ending the head
  header_flood,     // short header lines as fast as they are read, never ending the head
  trickle_body,     // a head announcing 1 MB, then one byte of body each pace
  drop,             // reads the request, then closes the connection
  huge,             // announces 4 GiB and sends it as fast as it is read
  endless_chunked,  // 64 KiB chunks without end
  huge_chunk,       // one chunk announced at 2^60 bytes, sent as fast as it is read
  redirect_loop,    // after one pace, a 302 back to the same target
};

class hostile_server {
 public:
  // Over TLS with `pki`'s server certificate when it is given; on `port` of `address` when one is
  // given.
  explicit hostile_server(hostile_t behaviour, const test_pki* pki = nullptr,
                          std::chrono::milliseconds pace = std::chrono::milliseconds(100),
                          const std::string& address = "127.0.0.1", int port = 0);
  ~hostile_server();
  hostile_server(const hostile_server&) = delete;
  hostile_server& operator=(const hostile_server&) = delete;

  void answer(int status, std::string body);
  // The whole answer, head and body, that `verbatim` sends.
  void answer_verbatim(std::string text);
  int port() const { return port_; }
  // "http://<address>:<port>" ("https" over TLS; an IPv6 address in brackets).
  std::string origin() const;
  // The requests read whole so far (head and body).
  int requests() const { return requests_.load(); }
  std::string last_request() const;

 private:
  struct connection_t;
  void accept_loop();
  void serve(connection_t& connection);
  bool pause();  // one pace; false once the server stops

  const hostile_t behaviour_;
  const std::chrono::milliseconds pace_;
  void* tls_ = nullptr;  // SSL_CTX
  const std::string address_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> requests_{0};
  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stopped_ = false;
  int status_ = 200;
  std::string body_;
  std::string last_request_;
  std::vector<std::unique_ptr<connection_t>> connections_;
  std::thread acceptor_;
};

}  // namespace test_support
