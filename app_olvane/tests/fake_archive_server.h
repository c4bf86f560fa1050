#pragma once
// A web server outside the system that holds advertising archives: zips built for tests with
// minizip, served on loopback under "/z/<name>".
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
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

// An archive with one entry `name` of `mebibytes` MiB of zero bytes: small, and far larger
// unpacked. The entry is deflated raw, one MiB once: after a full flush the deflater starts
// afresh, so every further MiB deflates to the same bytes. The archive declares the entry's size
// as `declared` bytes when given.
inline std::string make_zeros_zip(const std::filesystem::path& scratch, const std::string& name,
                                  std::uint64_t mebibytes, std::optional<std::uint64_t> declared = std::nullopt) {
  const std::string zeros(1 << 20, '\0');
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  const auto deflated = [&stream](const std::string& input, int flush) {
    std::string output(deflateBound(&stream, input.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    deflate(&stream, flush);
    output.resize(output.size() - stream.avail_out);
    return output;
  };
  const std::string chunk = deflated(zeros, Z_FULL_FLUSH);
  const std::string end = deflated("", Z_FINISH);
  deflateEnd(&stream);
  const uLong chunk_crc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size()));
  uLong crc = crc32(0, nullptr, 0);
  zipFile zip = zipOpen64(scratch.c_str(), APPEND_STATUS_CREATE);
  zip_fileinfo info{};
  zipOpenNewFileInZip2_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_BEST_COMPRESSION,
                          1, mebibytes >= 4096);
  for (std::uint64_t written = 0; written < mebibytes; ++written) {
    zipWriteInFileInZip(zip, chunk.data(), static_cast<unsigned>(chunk.size()));
    crc = crc32_combine(crc, chunk_crc, static_cast<z_off_t>(zeros.size()));
  }
  zipWriteInFileInZip(zip, end.data(), static_cast<unsigned>(end.size()));
  zipCloseFileInZipRaw64(zip, declared.value_or(mebibytes << 20), crc);
  zipClose(zip, nullptr);
  std::ifstream in(scratch, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Answers "/z/<name>" with the archive filed under that name, after a short pause so that
// overlapping downloads meet; 404 for any other name. "/zeros/<n>/length/<name>" and
// "/zeros/<n>/chunked/<name>" answer n zero bytes made as they are sent, with Content-Length or
// chunked. Counts every request.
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
    http_.server().Get("/zeros/([0-9]+)/(length|chunked)/.*", [this](const httplib::Request& request,
                                                                      httplib::Response& response) {
      ++requests;
      const std::uint64_t size = std::stoull(request.matches[1]);
      if (request.matches[2] == "length") {
        response.set_content_provider(size, "application/zip", [](size_t, size_t length, httplib::DataSink& sink) {
          static const std::string zeros(1 << 16, '\0');
          return sink.write(zeros.data(), std::min<size_t>(length, zeros.size()));
        });
        return;
      }
      response.set_chunked_content_provider("application/zip", [size](size_t offset, httplib::DataSink& sink) {
        static const std::string zeros(1 << 16, '\0');
        if (offset >= size) {
          sink.done();
          return true;
        }
        return sink.write(zeros.data(), std::min<std::uint64_t>(size - offset, zeros.size()));
      });
    });
  }

  // Serves an archive of `entries` as `name`; `scratch` is the file it is built in.
  void serve(const std::string& name, const std::filesystem::path& scratch, const entries_t& entries) {
    serve_bytes(name, make_zip(scratch, entries));
  }
  void serve_bytes(const std::string& name, const std::string& bytes) {
    std::lock_guard lock(mutex_);
    zips_[name] = bytes;
  }
  std::string url(const std::string& name) const { return http_.origin() + "/z/" + name; }
  // The URL of `size` zero bytes named `name`, sent with Content-Length or chunked.
  std::string zeros_url(std::uint64_t size, bool chunked, const std::string& name) const {
    return http_.origin() + "/zeros/" + std::to_string(size) + (chunked ? "/chunked/" : "/length/") + name;
  }
  std::string origin() const { return http_.origin(); }

  std::atomic<int> requests{0};

 private:
  test_support::local_http_server http_;
  std::mutex mutex_;
  std::map<std::string, std::string> zips_;
};

}  // namespace material_zip
