// Files answered a piece at a time as they are sent, and the byte ranges of a request.
#include "app_shared/http_listener/http_listener.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "app_shared/http_listener/request_framing.h"
#include "cpp_lib/framework/text_convert.h"

namespace zorvik {
namespace {

using http::decimal;
using http::elements;

// The most bytes of a file an answer holds at once.
constexpr size_t kFilePiece = 16 * 1024;

// A file open for reading, shared by the content provider of an answer.
class open_file_t {
 public:
  explicit open_file_t(int fd) : fd(fd) {}
  ~open_file_t() { ::close(fd); }
  open_file_t(const open_file_t&) = delete;
  open_file_t& operator=(const open_file_t&) = delete;

  // Hands `sink` at most one piece of the `length` bytes from `offset`; false when the file
  // ends before them or the sink fails.
  bool send_piece(uint64_t offset, size_t length, httplib::DataSink& sink) const {
    char piece[kFilePiece];
    ssize_t got;
    do {
      got = pread(fd, piece, std::min(length, sizeof piece), static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return got > 0 && sink.write(piece, static_cast<size_t>(got));
  }

 private:
  const int fd;
};

struct byte_range_t {
  uint64_t first;
  uint64_t last;
};

// The ranges a Range header value asks of a file of `size` bytes (RFC 9110 14.1.1: "bytes=",
// then int-ranges "first-[last]" and suffix-ranges "-length" separated by commas), clipped to the
// file, in order, with overlapping and adjacent ones merged (RFC 9110 14.1.2); nothing when the
// value does not parse (another unit, an empty element, a last position before its first, a
// number past 64 bits).
std::optional<std::vector<byte_range_t>> requested_ranges(std::string_view value, uint64_t size) {
  constexpr std::string_view unit = "bytes=";
  if (value.size() < unit.size() || !equals_ignoring_case(value.substr(0, unit.size()), unit)) return std::nullopt;
  std::vector<byte_range_t> ranges;
  for (const auto spec : elements(value.substr(unit.size()))) {
    const size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto last = spec.size() > dash + 1 ? decimal(spec.substr(dash + 1)) : std::optional<uint64_t>(UINT64_MAX);
    if (!last) return std::nullopt;
    if (dash == 0) {  // a suffix: the last `*last` bytes
      if (spec.size() == 1) return std::nullopt;
      if (*last > 0 && size > 0) ranges.push_back({size - std::min(*last, size), size - 1});
      continue;
    }
    const auto first = decimal(spec.substr(0, dash));
    if (!first || *first > *last) return std::nullopt;
    if (*first < size) ranges.push_back({*first, std::min(*last, size - 1)});
  }
  std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<byte_range_t> merged;
  for (const auto& range : ranges) {
    if (!merged.empty() && range.first <= merged.back().last + 1) {
      merged.back().last = std::max(merged.back().last, range.last);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

// The ranges send_file answers for `request`: those of its one Range field, unless it came with
// If-Range. The answers carry no validator (no ETag, no Last-Modified), so an If-Range never
// matches and asks for the whole file (RFC 9110 13.1.5).
std::optional<std::vector<byte_range_t>> ranges_to_answer(const httplib::Request& request, uint64_t size) {
  if (request.get_header_value_count("Range") != 1 || request.has_header("If-Range")) return std::nullopt;
  return requested_ranges(request.get_header_value("Range"), size);
}

// A multipart delimiter that a file's bytes are most unlikely to hold.
std::string random_boundary() {
  static const char characters[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof characters - 2);
  std::string boundary = "zorvik-";
  for (int i = 0; i < 24; ++i) boundary += characters[pick(engine)];
  return boundary;
}

// A multipart/byteranges body (RFC 9110 14.6): its delimiter and header texts and the file
// ranges between them.
class byteranges_body_t {
 public:
  byteranges_body_t(const std::vector<byte_range_t>& ranges, uint64_t size, const std::string& content_type)
      : boundary(random_boundary()) {
    for (const auto& range : ranges) {
      add_text("--" + boundary + "\r\nContent-Type: " + content_type + "\r\nContent-Range: bytes " +
               std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(size) + "\r\n\r\n");
      segments.push_back({{}, range.first, range.last - range.first + 1});
      add_text("\r\n");
    }
    add_text("--" + boundary + "--\r\n");
  }

  uint64_t length() const {
    uint64_t total = 0;
    for (const auto& segment : segments) total += segment.length;
    return total;
  }

  std::string content_type() const { return "multipart/byteranges; boundary=" + boundary; }

  // Hands `sink` at most one piece of the `length` bytes of the body from `offset`.
  bool send_piece(const open_file_t& file, uint64_t offset, size_t length, httplib::DataSink& sink) const {
    uint64_t start = 0;
    for (const auto& segment : segments) {
      if (offset < start + segment.length) {
        const uint64_t inside = offset - start;
        const size_t count = static_cast<size_t>(std::min<uint64_t>(length, segment.length - inside));
        if (segment.text.empty()) return file.send_piece(segment.file_first + inside, count, sink);
        return sink.write(segment.text.data() + inside, count);
      }
      start += segment.length;
    }
    return false;
  }

 private:
  struct segment_t {
    std::string text;     // written as it stands; empty for a range of the file
    uint64_t file_first;  // where the range begins in the file
    uint64_t length;
  };

  void add_text(std::string text) {
    const uint64_t length = text.size();
    segments.push_back({std::move(text), 0, length});
  }

  const std::string boundary;
  std::vector<segment_t> segments;
};

}  // namespace

bool send_file(const httplib::Request& request, httplib::Response& response, const std::filesystem::path& path,
               const std::string& content_type) {
  // Not blocking: a FIFO put in the file's place is refused, not waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  auto file = std::make_shared<open_file_t>(fd);
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  const auto size = static_cast<uint64_t>(status.st_size);
  const auto ranges = ranges_to_answer(request, size);
  if (ranges && ranges->empty()) {
    response.status = 416;
    response.set_header("Content-Range", "bytes */" + std::to_string(size));
    return true;
  }
  if (ranges && ranges->size() == 1) {
    const byte_range_t range = ranges->front();
    response.status = 206;
    response.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                                             std::to_string(size));
    response.set_content_provider(range.last - range.first + 1, content_type.c_str(),
                                  [file, first = range.first](size_t offset, size_t length, httplib::DataSink& sink) {
                                    return file->send_piece(first + offset, length, sink);
                                  });
    return true;
  }
  if (ranges && ranges->size() <= max_byte_ranges) {
    auto body = std::make_shared<const byteranges_body_t>(*ranges, size, content_type);
    if (body->length() < size) {
      response.status = 206;
      response.set_content_provider(body->length(), body->content_type().c_str(),
                                    [file, body](size_t offset, size_t length, httplib::DataSink& sink) {
                                      return body->send_piece(*file, offset, length, sink);
                                    });
      return true;
    }
  }
  if (size == 0) {
    response.set_content("", content_type.c_str());
    return true;
  }
  response.set_content_provider(size, content_type.c_str(), [file](size_t offset, size_t length, httplib::DataSink& sink) {
    return file->send_piece(offset, length, sink);
  });
  return true;
}

}  // namespace zorvik
