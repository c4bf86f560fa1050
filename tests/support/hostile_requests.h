#pragma once
// What hostile or careless peers send to a local HTTP server, as checks that each server's suite
// runs against it: ways out of a served folder in every encoding and through symbolic links,
// NUL bytes, a 100 KB path, a 70 KB header, bodies far over the server's limit, framed by
// length or chunked, framing that RFC 9112 forbids, and a burst of bodies on many connections.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/peak_memory.h"
#include "tests/support/raw_http.h"

namespace test_support {

// A folder that a server serves and a file outside it that the server must never hand out.
struct served_folder {
  std::filesystem::path dir;     // the folder on disk
  std::string url;               // its URL path, ending in "/"
  std::filesystem::path secret;  // a file outside `dir` whose bytes no answer may hold
};

struct hostile_request {
  std::string name;
  std::string text;  // the request as it is sent
};

inline std::string get_request(const std::string& target, const std::string& extra_headers = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "Connection: close\r\n\r\n";
}

// The requests for `folder`; makes symbolic links in `folder.dir` that point out of it.
inline std::vector<hostile_request> hostile_requests(const served_folder& folder) {
  namespace fs = std::filesystem;
  std::vector<hostile_request> rows;
  auto add = [&](const std::string& name, const std::string& target) {
    rows.push_back({name + ": " + target.substr(0, 100), get_request(target)});
  };

  // The secret's path from the folder ("../../secret.txt"), its steps up and separators
  // written in each encoding.
  const fs::path relative = folder.secret.lexically_relative(folder.dir);
  const struct {
    const char* name;
    const char* up;
    const char* separator;
  } encodings[] = {
      {"plain", "..", "/"},
      {"encoded dots", "%2e%2e", "/"},
      {"upper-case encoded dots", "%2E%2E", "/"},
      {"one encoded dot", ".%2e", "/"},
      {"encoded slash", "..", "%2f"},
      {"all encoded", "%2e%2e", "%2F"},
      {"backslash", "..", "\\"},
      {"encoded backslash", "..", "%5c"},
      {"double encoded", "%252e%252e", "%252f"},
      {"overlong UTF-8", "%c0%ae%c0%ae", "%c0%af"},
      {"dots and semicolon", "..;", "/"},
      {"doubled", "....", "//"},
  };
  for (const auto& encoding : encodings) {
    std::string path;
    for (const auto& step : relative) {
      if (!path.empty()) path += encoding.separator;
      path += step == ".." ? std::string(encoding.up) : step.string();
    }
    add(std::string("traversal, ") + encoding.name, folder.url + path);
  }
  std::string encoded_absolute;
  for (char c : folder.secret.string()) encoded_absolute += c == '/' ? std::string("%2f") : std::string(1, c);
  add("absolute path inside the folder", folder.url + folder.secret.string());
  add("encoded absolute path inside the folder", folder.url + encoded_absolute);
  add("absolute path", folder.secret.string());
  add("target without a leading slash", relative.string());
  std::string steps_up;
  while (steps_up.size() < 100 * 1000) steps_up += "%2e%2e/";
  add("100 KB of steps up", folder.url + steps_up + folder.secret.relative_path().string());

  add("encoded NUL after the traversal", folder.url + relative.string() + "%00");
  add("encoded NUL before an extension", folder.url + relative.string() + "%00.png");
  rows.push_back({"NUL byte in the target", get_request(folder.url + std::string("a\0b", 3))});
  rows.push_back({"NUL byte in a header", get_request(folder.url + "a", std::string("X-Nul: a\0b\r\n", 12))});

  fs::create_symlink(folder.secret, folder.dir / "hostile-absolute-link");
  fs::create_symlink(relative, folder.dir / "hostile-relative-link");
  fs::create_directory_symlink(folder.secret.parent_path(), folder.dir / "hostile-folder-link");
  add("link to the file", folder.url + "hostile-absolute-link");
  add("relative link to the file", folder.url + "hostile-relative-link");
  add("link to its folder", folder.url + "hostile-folder-link/" + folder.secret.filename().string());

  add("8 KB path, within the target limit", folder.url + std::string(8000, 'a'));
  add("100 KB path", folder.url + std::string(100 * 1000, 'a'));
  rows.push_back({"70 KB header", get_request(folder.url + "a", "X-Big: " + std::string(70 * 1000, 'b') + "\r\n")});
  return rows;
}

// Sends each request of the table on a connection of its own: each is refused (an answer
// with a 4xx status), no answer holds the secret's bytes, and the server closes the connection
// after the answer (each request asks for that, and a request it cannot parse leaves the rest
// of the connection's bytes meaningless).
inline void expect_hostile_requests_refused(int port, const served_folder& folder) {
  std::ifstream in(folder.secret, std::ios::binary);
  const std::string secret{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(secret.empty());
  for (const auto& row : hostile_requests(folder)) {
    cashier_test::raw_connection connection(port);
    ASSERT_TRUE(connection.send_text(row.text)) << row.name;
    const std::string answer = connection.read_text(5000);
    const int status = cashier_test::status_of(answer);
    EXPECT_TRUE(status >= 400 && status < 500) << row.name << " answered " << status;
    EXPECT_TRUE(connection.peer_closed) << row.name << ": the connection is closed after the answer";
    EXPECT_EQ(answer.find(secret), std::string::npos) << row.name;
  }
}

// POSTs bodies of twelve times `limit` (at least 64 MiB) to `target`, framed by length and
// chunked: each is answered before it is all sent (413 for the announced length, and
// `chunked_status` for the chunked body: 413 where bodies are read, the route's answer where
// none is), the connection is closed, and this process (which runs the server) holds less
// than half the body at any time.
inline void expect_oversized_bodies_refused(int port, const std::string& target, size_t limit, int chunked_status = 413) {
  const size_t total = std::max<size_t>(12 * limit, 64 * 1024 * 1024);
  for (const auto framing : {cashier_test::body_framing::content_length, cashier_test::body_framing::chunked}) {
    const char* name = framing == cashier_test::body_framing::chunked ? "chunked" : "Content-Length";
    memory_peak_meter meter;
    const auto outcome = cashier_test::upload(port, target, framing, total);
    EXPECT_EQ(outcome.status, framing == cashier_test::body_framing::chunked ? chunked_status : 413) << name;
    EXPECT_LT(outcome.sent_before_answer, total) << name << ": answered once the limit was passed";
    EXPECT_TRUE(outcome.closed) << name;
    EXPECT_LT(meter.growth(), memory_bound(total / 2)) << name;
  }
}

// Requests whose framing RFC 9112 forbids or makes doubtful, sent to `target`, each with a
// GET of `target` pipelined behind it: the doubtful ones are answered 400 at once, a request
// with both Content-Length and Transfer-Encoding is answered as chunked, a body that is not
// read (a GET's, one the server takes none of) never becomes a request, and every connection
// is closed after that one answer, so the pipelined request is never answered. Chunked bodies
// whose framing breaks the rules are answered 400 where the server reads bodies
// (`reads_bodies`), else as the route answers without the body being read.
inline void expect_framing_errors_refused(int port, const std::string& target, bool reads_bodies = false) {
  const std::string pipelined = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string chunked_body = "2\r\n{}\r\n0\r\n\r\n";
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  enum class outcome { refused, answered, refused_where_read };
  const struct {
    const char* name;
    const char* method;
    std::string headers;
    std::string body;
    outcome expected;
    std::string whole = "";  // the whole text sent, when it is not made of the fields above
  } rows[] = {
      {"unknown coding", "POST", "Transfer-Encoding: identity\r\n", "{}", outcome::refused},
      {"unknown coding before chunked", "POST", "Transfer-Encoding: gzip, chunked\r\n", chunked_body, outcome::refused},
      {"chunked not last", "POST", "Transfer-Encoding: chunked, gzip\r\n", chunked_body, outcome::refused},
      {"chunked twice", "POST", chunked + chunked, chunked_body, outcome::refused},
      {"differing lengths", "POST", "Content-Length: 2\r\nContent-Length: 3\r\n", "{}", outcome::refused},
      {"differing lengths in one field", "POST", "Content-Length: 2, 3\r\n", "{}", outcome::refused},
      {"length that is no number", "POST", "Content-Length: 2x\r\n", "{}", outcome::refused},
      {"NUL byte in a header value", "POST", std::string("X-Note: a") + '\0' + "b\r\nContent-Length: 2\r\n", "{}",
       outcome::refused},
      {"whitespace before the colon", "POST", "Content-Length : 2\r\n", "{}", outcome::refused},
      {"folded header line", "POST", "Content-Length: 2\r\nX-Note: a\r\n b\r\n", "{}", outcome::refused},
      {"header name with a space", "POST", "X Note: a\r\nContent-Length: 2\r\n", "{}", outcome::refused},
      {"header line without a colon", "POST", "X-Note\r\nContent-Length: 2\r\n", "{}", outcome::refused},
      // A line ended by a bare LF is one line to the framing and none to a parser that skips it:
      // the body would be read as a request.
      {"length line ended by a bare LF", "GET", "Content-Length: " + std::to_string(pipelined.size()) + "\nX-Note: a\r\n",
       pipelined, outcome::refused},
      {"bare LF inside the header", "POST", "X-Note: a\nContent-Length: 2\r\n", "{}", outcome::refused},
      {"header ended by a bare LF", "POST", "Content-Length: 2\n", "{}", outcome::refused},
      {"bare CR inside a header value", "POST", "X-Note: a\rb\r\nContent-Length: 2\r\n", "{}", outcome::refused},
      {"bare CR ending a header line", "POST", "X-Note: a\r\rContent-Length: 2\r\n", "{}", outcome::refused},
      // Refused as soon as its first line arrives, never waited on for a CRLF (alone: a request
      // behind it would end in CRLFs).
      {"every line ended by a bare LF", "GET", "", "", outcome::refused,
       "GET " + target + " HTTP/1.1\nHost: 127.0.0.1\nX-Note: a\n\n"},
      {"blank line sent as CR CR LF", "GET", "", "", outcome::refused,
       "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\r\n"},
      {"blank line sent as CR CR CR LF", "GET", "", "", outcome::refused,
       "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\r\r\n"},
      {"last header line ended by CR CR LF", "GET", "", "", outcome::refused,
       "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\r\n"},
      {"length and chunked", "POST", "Content-Length: 2\r\n" + chunked, chunked_body, outcome::answered},
      {"GET whose body is a request", "GET", "Content-Length: " + std::to_string(pipelined.size()) + "\r\n", pipelined,
       outcome::answered},
      {"HEAD whose chunked body is a request", "HEAD", chunked,
       [&] {
         char size[16];
         std::snprintf(size, sizeof size, "%zx", pipelined.size());
         return size + ("\r\n" + pipelined) + "\r\n0\r\n\r\n";
       }(),
       outcome::answered},
      {"refused before routing with a body", "POST",
       "Origin: http://page.example\r\nContent-Length: " + std::to_string(pipelined.size()) + "\r\n", pipelined,
       outcome::answered},
      {"chunk size with 0x", "POST", chunked, "0x2\r\n{}\r\n0\r\n\r\n", outcome::refused_where_read},
      {"negative chunk size", "POST", chunked, "-fffffffffffffffe\r\n{}\r\n0\r\n\r\n", outcome::refused_where_read},
      {"chunk size past 64 bits", "POST", chunked, "ffffffffffffffff1\r\n{}\r\n0\r\n\r\n", outcome::refused_where_read},
      {"chunk size after a blank", "POST", chunked, " 2\r\n{}\r\n0\r\n\r\n", outcome::refused_where_read},
      {"chunk data longer than its size", "POST", chunked, "1\r\n{}\r\n0\r\n\r\n", outcome::refused_where_read},
      {"trailer the parser refuses", "POST", chunked, "2\r\n{}\r\n0\r\nX-Sum: 1\r\n\r\n", outcome::refused_where_read},
  };
  for (const auto& row : rows) {
    cashier_test::raw_connection connection(port);
    const auto start = std::chrono::steady_clock::now();
    const std::string request = row.whole.empty() ? std::string(row.method) + " " + target +
                                                        " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + row.headers + "\r\n" +
                                                        row.body + pipelined
                                                  : row.whole;
    ASSERT_TRUE(connection.send_text(request)) << row.name;
    const std::string answer = connection.read_text(10000);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const int status = cashier_test::status_of(answer);
    if (row.expected == outcome::refused || (row.expected == outcome::refused_where_read && reads_bodies)) {
      EXPECT_EQ(status, 400) << row.name;
      EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << row.name << ": the answer says it closes";
    } else {
      EXPECT_TRUE(status != 0 && status != 400) << row.name << " answered " << status;
    }
    EXPECT_EQ(answer.find("HTTP/1.1 ", 1), std::string::npos) << row.name << ": only one request is answered";
    EXPECT_TRUE(connection.peer_closed) << row.name;
    EXPECT_LT(took.count(), 4000) << row.name << ": answered at once";
  }
}

// 100 connections (from two addresses other than 127.0.0.1, within any limit per address)
// POST chunked bodies of `size` bytes to `target` at once, each stopping short of its body's
// end until a normal client has tried `served` (true when answered as it should be): the
// normal request is served, and this process (which runs the server) grows by less than
// `bound` at any time.
inline void expect_body_burst_held_within(int port, const std::string& target, size_t size, size_t bound,
                                          const std::function<bool()>& served) {
  constexpr size_t senders = 100;
  constexpr size_t piece_size = 64 * 1024;
  char size_line[32];
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece_size);
  const std::string piece = size_line + std::string(piece_size, 'x') + "\r\n";
  std::mutex mutex;
  std::condition_variable changed;
  size_t paused = 0;
  bool go_on = false;
  memory_peak_meter meter;
  std::vector<std::thread> threads;
  for (size_t i = 0; i < senders; ++i) {
    const std::string source = "127.0.1." + std::to_string(1 + i % 2);
    threads.emplace_back([&, source] {
      cashier_test::raw_connection connection(port, source.c_str());
      bool open = connection.send_text("POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n");
      pollfd entry{connection.descriptor(), POLLOUT, 0};
      for (size_t sent = 0; open && sent + piece_size < size; sent += piece_size) {
        open = poll(&entry, 1, 10000) == 1 && !(entry.revents & (POLLERR | POLLHUP)) && connection.send_text(piece);
      }
      std::unique_lock lock(mutex);
      ++paused;
      changed.notify_all();
      changed.wait(lock, [&] { return go_on; });
      lock.unlock();
      if (open) connection.send_text(piece + "0\r\n\r\n");
      connection.read_text(2000);
    });
  }
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(120), [&] { return paused == senders; }));
  }
  EXPECT_TRUE(served()) << "a normal request while the bodies are held";
  {
    std::lock_guard lock(mutex);
    go_on = true;
  }
  changed.notify_all();
  for (auto& thread : threads) thread.join();
  EXPECT_LT(meter.growth(), memory_bound(bound)) << "peak memory added by the burst";
}

}  // namespace test_support
