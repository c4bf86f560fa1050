#pragma once
// What hostile or careless peers send to a local HTTP server, as checks that each server's suite
// runs against it: ways out of a served folder in every encoding and through symbolic links,
// NUL bytes, a 100 KB path, a 70 KB header, and bodies far over the server's limit, framed by
// length or chunked.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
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
// chunked: each is answered 413 before it is all sent, the connection is closed, and this
// process (which runs the server) holds less than half the body at any time.
inline void expect_oversized_bodies_refused(int port, const std::string& target, size_t limit) {
  const size_t total = std::max<size_t>(12 * limit, 64 * 1024 * 1024);
  for (const auto framing : {cashier_test::body_framing::content_length, cashier_test::body_framing::chunked}) {
    const char* name = framing == cashier_test::body_framing::chunked ? "chunked" : "Content-Length";
    memory_peak_meter meter;
    const auto outcome = cashier_test::upload(port, target, framing, total);
    EXPECT_EQ(outcome.status, 413) << name;
    EXPECT_LT(outcome.sent_before_answer, total) << name << ": answered once the limit was passed";
    EXPECT_TRUE(outcome.closed) << name;
    EXPECT_LT(meter.growth(), total / 2) << name;
  }
}

}  // namespace test_support
