/*
 * Reads and writes a key/value map in a length-prefixed binary file. Loading takes the file size
 * first. entry_reader_t then walks the stream with its own offset and checks each field length
 * against the bytes left before allocating, and read_string_map_entries adds the entries to the
 * caller's map. Saving serialises the whole map into memory through entry_writer_t and hands the
 * bytes to win::replace_file_atomically in one step. Any exception on either path becomes a false
 * result.
 */
#include "cpp_lib/framework/string_map_file.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "cpp_lib/framework/text_convert.h"
#include "platform/win/core/atomic_file.h"

namespace {

// One positioned transfer; refuses to run on a stream that is no longer good.
void checked_file_read(std::istream& stream, char* buffer, std::size_t length, std::uint64_t offset) {
  // A failed earlier seek or read leaves the stream not good, so the next transfer throws and the
  // load reports false.
  if (!stream.good()) throw std::runtime_error("file not good");
  stream.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
  stream.read(buffer, static_cast<std::streamsize>(length));
}

void checked_file_write(std::ostream& stream, const char* buffer, std::size_t length, std::uint64_t offset) {
  if (!stream.good()) throw std::runtime_error("file not good");
  stream.seekp(static_cast<std::streamoff>(offset), std::ios::beg);
  stream.write(buffer, static_cast<std::streamsize>(length));
}

class entry_reader_t {
 public:
  entry_reader_t(std::istream& stream, std::uint64_t file_size) : stream_(stream), file_size_(file_size) {}

  std::uint32_t read_length() {
    std::array<unsigned char, 4> bytes{};
    checked_file_read(stream_, reinterpret_cast<char*>(bytes.data()), bytes.size(), offset_);
    offset_ += bytes.size();
    // Little-endian assembly: bytes 10 00 00 00 give 16. The top byte is widened to unsigned 32
    // bits before the 24-bit shift so the result cannot go negative as an int.
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  }

  // A field longer than what is left of the file marks it as damaged; nothing is allocated.
  std::string read_field() {
    std::uint32_t length = read_length();
    // The first test keeps the subtraction from wrapping. With a 100-byte file and an offset of
    // 40, any length of 61 or more throws before the string is sized.
    if (offset_ > file_size_ || length > file_size_ - offset_) throw std::runtime_error("field beyond the end of the file");
    std::string field(length, '\0');
    checked_file_read(stream_, field.data(), length, offset_);
    offset_ += length;
    return field;
  }

 private:
  std::istream& stream_;
  std::uint64_t file_size_;
  std::uint64_t offset_ = 0;
};

void read_string_map_entries(entry_reader_t& reader, std::map<std::string, std::string>& map) {
  std::uint32_t count = reader.read_length();
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string key = reader.read_field();
    std::string value = reader.read_field();
    // emplace leaves an existing key untouched, so a key already in the map, or repeated in the
    // file, keeps its first value.
    map.emplace(std::move(key), std::move(value));
  }
}

class entry_writer_t {
 public:
  explicit entry_writer_t(std::ostream& stream) : stream_(stream) {}

  void write_length(std::size_t length) {
    // Counts and lengths are stored in 32 bits, so a larger size throws and the save reports
    // false.
    if (length > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("field too long");
    const char bytes[4] = {static_cast<char>(length), static_cast<char>(length >> 8), static_cast<char>(length >> 16),
                           static_cast<char>(length >> 24)};
    checked_file_write(stream_, bytes, sizeof bytes, offset_);
    offset_ += sizeof bytes;
  }

  void write_field(const std::string& field) {
    write_length(field.size());
    checked_file_write(stream_, field.data(), field.size(), offset_);
    offset_ += field.size();
  }

 private:
  std::ostream& stream_;
  std::uint64_t offset_ = 0;
};

}  // namespace

bool load_string_map_file(const std::wstring& path, std::map<std::string, std::string>& map) {
  try {
    const std::filesystem::path file = wstring_to_utf8(path);
    std::error_code error;
    auto size = std::filesystem::file_size(file, error);
    if (error) return false;
    std::ifstream stream(file, std::ios::binary);
    if (!stream.is_open()) return false;
    entry_reader_t reader(stream, size);
    read_string_map_entries(reader, map);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool save_string_map_file(const std::wstring& path, const std::map<std::string, std::string>& map) {
  try {
    // The whole map is built in memory first, so nothing reaches the disk unless every field fits.
    std::ostringstream stream(std::ios::binary);
    entry_writer_t writer(stream);
    writer.write_length(map.size());
    for (const auto& [key, value] : map) {
      writer.write_field(key);
      writer.write_field(value);
    }
    return win::replace_file_atomically(wstring_to_utf8(path), stream.str());
  } catch (const std::exception&) {
    return false;
  }
}
