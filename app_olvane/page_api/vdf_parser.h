#pragma once
// Reader of Steam's VDF text files: nested objects of quoted or bare key/value pairs.
// Errors are thrown as std::runtime_error; so is text nested deeper than max_depth.
#include <filesystem>
#include <istream>
#include <memory>
#include <string>
#include <unordered_map>

namespace tyti::vdf {

// The most objects open around a pair; an included file's objects count from where the
// "#include" stands, one level deeper. Steam's files nest a few levels.
constexpr std::size_t max_depth = 256;

// Limits of one parse, far above any real file (Steam's login file holds a few kB and includes
// nothing) and low enough that the worst text allowed is read in well under a second: the bytes
// of a text, a file and all it includes together; the keys and objects read from them; the
// includes followed; the objects that files included again add again. Past any of them the text
// is rejected.
constexpr std::size_t max_text_bytes = std::size_t{1} << 20;
constexpr std::size_t max_entries = std::size_t{1} << 16;
constexpr std::size_t max_includes = 1024;
constexpr std::size_t max_repeated_objects = std::size_t{1} << 16;

// One object of the tree. A repeated key or child name keeps its first value. Destroying an
// object frees its subtree without recursion.
struct basic_object {
  std::string name;
  std::unordered_map<std::string, std::string> attributes;
  std::unordered_map<std::string, std::shared_ptr<basic_object>> children;

  basic_object() = default;
  basic_object(const basic_object&) = default;
  basic_object(basic_object&&) = default;
  basic_object& operator=(const basic_object&) = default;
  basic_object& operator=(basic_object&&) = default;
  ~basic_object();

  void insert_child(std::shared_ptr<basic_object> child);
  void insert_attribute(std::string key, std::string value);
};

// The whole stream; throws when its size cannot be learned or is over max_text_bytes.
std::string load_text(std::istream& in);

// The single top-level object of the stream, an empty object when there is none, or an unnamed
// object holding several. "#include" and "#base" are skipped.
basic_object parse_stream(std::istream& in);

// The tree of the regular file `path`, as parse_stream gives it. "#include" and "#base" read
// regular files inside the including file's folder; an include of a file being read further up
// is skipped, and a file included again from the same folder adds the objects of its reading
// again (the same objects, shared) unless such an include was skipped during that reading: then
// it is read again, as it is when reached from another folder (a hard link), whose includes it
// names. Throws when `path` is no regular file (opening it never blocks) or the texts are over
// a limit.
basic_object parse_file(const std::filesystem::path& path);

}  // namespace tyti::vdf
