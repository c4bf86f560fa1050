#pragma once
// Reader of Steam's VDF text files: nested objects of quoted or bare key/value pairs.
// Errors are thrown as std::runtime_error.
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tyti::vdf {

// One object of the tree. A repeated key or child name keeps its first value.
struct basic_object {
  std::string name;
  std::unordered_map<std::string, std::string> attributes;
  std::unordered_map<std::string, std::shared_ptr<basic_object>> children;

  void insert_child(std::unique_ptr<basic_object> child);
  void insert_attribute(std::string key, std::string value);
};

// Canonical paths of the files being included further up the current chain.
using include_guard_t = std::unordered_set<std::string>;

// The whole stream; throws when its size cannot be learned.
std::string load_text(std::istream& in);

// The objects closed at the top level of `text`. "#include" and "#base" read regular files
// inside `folder` (and those files' includes inside their own folders); without a folder they
// are skipped.
std::vector<std::unique_ptr<basic_object>> parse_objects(std::string_view text, include_guard_t& guard,
                                                         const std::optional<std::filesystem::path>& folder);

// The single top-level object of the stream, an empty object when there is none, or an unnamed
// object holding several.
basic_object parse_stream(std::istream& in, const std::optional<std::filesystem::path>& folder = std::nullopt);

}  // namespace tyti::vdf
