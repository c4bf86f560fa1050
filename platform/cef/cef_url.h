// Addresses of local files.
#pragma once

#include <string>

// The file:// address of an absolute path (UTF-8), percent-encoded so that spaces, "#", "%"
// and non-ASCII characters reach the file; empty when the path is not absolute.
std::string file_url_of(const std::string& absolute_path);
