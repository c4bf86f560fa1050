#include "app_olvane/page_api/vdf_parser.h"

#include <fstream>
#include <stdexcept>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cpp_lib/framework/safe_path.h"

namespace tyti::vdf {

namespace {

constexpr auto npos = std::string_view::npos;

bool is_space(char c) { return std::string_view(" \n\v\f\r\t").find(c) != npos; }

// The number of backslashes directly before `at`, counting back no further than `first`.
std::size_t backslashes_before(std::string_view text, std::size_t at, std::size_t first) {
  std::size_t count = 0;
  for (; at > first && text[at - 1] == '\\'; --at) ++count;
  return count;
}

// Each backslash-quote becomes a quote, then each run of backslashes one backslash.
std::string unescape(std::string_view raw) {
  std::string text;
  text.reserve(raw.size());
  for (std::size_t at = 0; at < raw.size(); ++at) {
    if (raw[at] == '\\' && at + 1 < raw.size() && raw[at + 1] == '"') {
      text += '"';
      ++at;
    } else if (raw[at] != '\\' || text.empty() || text.back() != '\\') {
      text += raw[at];
    }
  }
  return text;
}

// Canonical paths of the files being included further up the current chain.
using include_guard_t = std::unordered_set<std::string>;

class parser {
 public:
  // Reads the objects closed at the top level of `text`, which stands inside `depth` open objects.
  parser(std::string_view text, include_guard_t& guard, const std::optional<std::filesystem::path>& folder,
         std::size_t depth)
      : text_(text.substr(0, text.find('\0'))), guard_(guard), folder_(folder), outer_depth_(depth) {}

  std::vector<std::unique_ptr<basic_object>> run() {
    for (;;) {
      skip_whitespace();
      if (at_end()) break;
      if (next() == '/') {
        skip_comment();
      } else if (next() == '}') {
        ++pos_;
        close_object();
      } else if (!read_entry()) {
        break;
      }
    }
    return std::move(top_level_);
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char next() const { return text_[pos_]; }

  void skip_whitespace() {
    while (!at_end() && is_space(next())) ++pos_;
  }

  void skip_comment() {
    const std::string_view rest = text_.substr(pos_);
    if (rest.starts_with("//")) {
      pos_ = std::min(text_.find('\n', pos_), text_.size());
    } else if (rest.starts_with("/*")) {
      const auto close = text_.find("*/", pos_ + 2);
      pos_ = close == npos ? text_.size() : close + 2;
    } else {
      ++pos_;
    }
  }

  // A key and its value or object; false when the text ends after the key.
  bool read_entry() {
    std::string key = read_token();
    if (!read_condition()) return true;
    skip_comments_after_key();
    if (at_end()) return false;
    if (next() == '{') {
      ++pos_;
      open_object(std::move(key));
      return true;
    }
    std::string value = read_token();
    if (read_condition()) add_pair(std::move(key), std::move(value));
    return true;
  }

  void skip_comments_after_key() {
    const auto ends_here = [this] { return at_end() || next() == '}'; };
    while (!at_end() && next() == '/') {
      skip_comment();
      if (ends_here()) throw std::runtime_error("key declared, but no value");
      skip_whitespace();
      if (ends_here()) throw std::runtime_error("key declared, but no value");
    }
  }

  // A quoted string or a word, unescaped; the position moves past it and its closing quote.
  std::string read_token() {
    if (next() == '"') {
      const std::size_t first = pos_ + 1;
      std::size_t quote = text_.find('"', first);
      while (quote != npos && backslashes_before(text_, quote, first) % 2 != 0) quote = text_.find('"', quote + 1);
      if (quote == npos) throw std::runtime_error("quote was opened but not closed.");
      pos_ = quote + 1;
      return unescape(text_.substr(first, quote - first));
    }
    const std::size_t first = pos_;
    for (++pos_; !at_end(); ++pos_) {
      if (is_space(next()) && backslashes_before(text_, pos_, first + 1) % 2 == 0) break;
    }
    return unescape(text_.substr(first, pos_ - first));
  }

  // An optional "[name]" or "[!name]" after white space; true when there is none or it holds.
  // White space after it is skipped. A "[" that is never closed ends the text.
  bool read_condition() {
    skip_whitespace();
    if (at_end() || next() != '[') return true;
    const auto close = text_.find(']', pos_);
    if (close == npos) {
      pos_ = text_.size();
      return false;
    }
    std::string_view name = text_.substr(pos_ + 1, close - pos_ - 1);
    pos_ = close + 1;
    skip_whitespace();
    const bool negated = name.starts_with('!');
    if (negated) name.remove_prefix(1);
    return (name == "$WIN32" || name == "$WINDOWS") != negated;
  }

  // The objects open here and around the text.
  std::size_t depth() const { return outer_depth_ + open_.size() + (current_ ? 1 : 0); }

  void open_object(std::string name) {
    if (depth() >= max_depth) throw std::runtime_error("objects nested too deep.");
    if (current_) open_.push_back(std::move(current_));
    current_ = std::make_unique<basic_object>();
    current_->name = std::move(name);
  }

  // A "}" with no object open is ignored.
  void close_object() {
    if (!current_) return;
    if (open_.empty()) {
      top_level_.push_back(std::move(current_));
      return;
    }
    auto enclosing = std::move(open_.back());
    open_.pop_back();
    enclosing->insert_child(std::move(current_));
    current_ = std::move(enclosing);
  }

  // A pair with no object open is ignored.
  void add_pair(std::string key, std::string value) {
    if (key == "#include" || key == "#base") {
      include(value);
    } else if (current_) {
      current_->insert_attribute(std::move(key), std::move(value));
    }
  }

  // Reads a regular file inside the folder unless it is already being read further up.
  void include(const std::string& name) {
    if (!folder_) return;
    const auto file = sys_util::confined_join(*folder_, name);
    std::error_code error;
    if (!file || !std::filesystem::is_regular_file(*file, error)) return;
    const std::string guard_key = file->string();
    if (!guard_.insert(guard_key).second) return;
    std::ifstream in(*file);
    if (in) {
      const std::string text = load_text(in);
      for (auto& object : parser(text, guard_, file->parent_path(), depth() + 1).run()) {
        add_included(std::move(object));
      }
    }
    guard_.erase(guard_key);
  }

  void add_included(std::unique_ptr<basic_object> object) {
    if (current_) {
      current_->insert_child(std::move(object));
    } else {
      top_level_.push_back(std::move(object));
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  include_guard_t& guard_;
  const std::optional<std::filesystem::path>& folder_;
  const std::size_t outer_depth_;
  std::unique_ptr<basic_object> current_;
  std::vector<std::unique_ptr<basic_object>> open_;
  std::vector<std::unique_ptr<basic_object>> top_level_;
};

}  // namespace

basic_object::~basic_object() {
  std::vector<std::shared_ptr<basic_object>> pending;
  const auto take_children = [&pending](basic_object& object) {
    for (auto& [name, child] : object.children) pending.push_back(std::move(child));
    object.children.clear();
  };
  take_children(*this);
  while (!pending.empty()) {
    std::shared_ptr<basic_object> next = std::move(pending.back());
    pending.pop_back();
    // Emptied before it goes, so that its own destructor has nothing left to free.
    if (next.use_count() == 1) take_children(*next);
  }
}

void basic_object::insert_child(std::unique_ptr<basic_object> child) {
  std::string child_name = child->name;
  children.try_emplace(std::move(child_name), std::move(child));
}

void basic_object::insert_attribute(std::string key, std::string value) {
  attributes.try_emplace(std::move(key), std::move(value));
}

std::string load_text(std::istream& in) {
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) throw std::runtime_error("the size of the text cannot be learned.");
  std::string text(static_cast<std::size_t>(size), '\0');
  in.seekg(0, std::ios::beg);
  in.read(text.data(), size);
  return text;
}

basic_object parse_stream(std::istream& in, const std::optional<std::filesystem::path>& folder) {
  include_guard_t guard;
  const std::string text = load_text(in);
  auto objects = parser(text, guard, folder, 0).run();
  if (objects.size() == 1) return std::move(*objects.front());
  basic_object root;
  for (auto& object : objects) root.insert_child(std::move(object));
  return root;
}

}  // namespace tyti::vdf
