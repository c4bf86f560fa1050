// Addresses: local files and the parts of a URL.
#pragma once

#include <optional>
#include <string>

// The file:// address of an absolute path (UTF-8), percent-encoded so that spaces, "#", "%"
// and non-ASCII characters reach the file; empty when the path is not absolute.
std::string file_url_of(const std::string& absolute_path);

// The parts of an absolute URL as written (not percent-decoded); port -1 when none is given.
struct url_parts_t {
  std::string scheme;
  std::optional<std::string> userinfo;  // "user:password" of "scheme://user:password@host"
  std::string host;  // an IPv6 address without its brackets
  int port = -1;
  std::string path;
  std::string query;
};

// Nothing when `url` is not an absolute URL (or holds a NUL character).
std::optional<url_parts_t> split_url(const std::string& url);
