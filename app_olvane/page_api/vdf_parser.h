#pragma once
// Reader of Steam's VDF text files: nested objects of quoted or bare key/value pairs.
// Errors are thrown as std::runtime_error; so is text nested deeper than max_depth.
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace tyti::vdf {

// The most objects open around a pair; an included file's objects count from where the
// "#include" stands, one level deeper. Steam's files nest a few levels.
constexpr std::size_t max_depth = 256;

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

  void insert_child(std::unique_ptr<basic_object> child);
  void insert_attribute(std::string key, std::string value);
};

// The whole stream; throws when its size cannot be learned.
std::string load_text(std::istream& in);

// The single top-level object of the stream, an empty object when there is none, or an unnamed
// object holding several. "#include" and "#base" read regular files inside `folder` (and those
// files' includes inside their own folders); without a folder they are skipped.
basic_object parse_stream(std::istream& in, const std::optional<std::filesystem::path>& folder = std::nullopt);

}  // namespace tyti::vdf
