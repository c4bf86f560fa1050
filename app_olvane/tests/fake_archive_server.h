#pragma once
// A web server outside the system that holds advertising archives: zips built for tests with
// minizip, served on loopback under "/z/<name>".
#include <minizip/zip.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/local_http_server.h"

namespace material_zip {

using entries_t = std::vector<std::pair<std::string, std::string>>;

// The bytes of a zip archive holding `entries` (a name ending in "/" is a folder), dated
// 1 January 2024 at noon; `scratch` is the file it is built in.
inline std::string make_zip(const std::filesystem::path& scratch, const entries_t& entries) {
  zipFile zip = zipOpen64(scratch.c_str(), APPEND_STATUS_CREATE);
  for (const auto& [name, bytes] : entries) {
    zip_fileinfo info{};
    info.tmz_date = {0, 0, 12, 1, 0, 2024};
    zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                          Z_DEFAULT_COMPRESSION, 0);
    zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
    zipCloseFileInZip(zip);
  }
  zipClose(zip, nullptr);
  std::ifstream in(scratch, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Answers "/z/<name>" with the archive filed under that name, after a short pause so that
// overlapping downloads meet; 404 for any other name. Counts every request.
class fake_archive_server {
 public:
  fake_archive_server() {
    http_.server().Get("/z/(.*)", [this](const httplib::Request& request, httplib::Response& response) {
      ++requests;
      std::string bytes;
      {
        std::lock_guard lock(mutex_);
        const auto found = zips_.find(request.matches[1]);
        if (found == zips_.end()) {
          response.status = 404;
          return;
        }
        bytes = found->second;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      response.set_content(bytes, "application/zip");
    });
  }

  // Serves an archive of `entries` as `name`; `scratch` is the file it is built in.
  void serve(const std::string& name, const std::filesystem::path& scratch, const entries_t& entries) {
    const std::string bytes = make_zip(scratch, entries);
    std::lock_guard lock(mutex_);
    zips_[name] = bytes;
  }
  std::string url(const std::string& name) const { return http_.origin() + "/z/" + name; }
  std::string origin() const { return http_.origin(); }

  std::atomic<int> requests{0};

 private:
  test_support::local_http_server http_;
  std::mutex mutex_;
  std::map<std::string, std::string> zips_;
};

}  // namespace material_zip
