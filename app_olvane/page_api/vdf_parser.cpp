#include "app_olvane/page_api/vdf_parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "cpp_lib/framework/safe_path.h"

namespace tyti::vdf {

namespace {

namespace fs = std::filesystem;
constexpr auto npos = std::string_view::npos;

std::runtime_error too_large() { return std::runtime_error("the text is too large."); }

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

// A regular file opened for reading; a path naming anything else (a FIFO, a device, a folder)
// opens nothing, and opening never blocks.
class regular_file {
 public:
  explicit regular_file(const fs::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)) {
    if (fd_ >= 0 && (::fstat(fd_, &status_) != 0 || !S_ISREG(status_.st_mode))) close();
  }
  ~regular_file() { close(); }
  regular_file(const regular_file&) = delete;
  regular_file& operator=(const regular_file&) = delete;

  explicit operator bool() const { return fd_ >= 0; }
  // The file itself, whatever path reached it.
  std::pair<dev_t, ino_t> id() const { return {status_.st_dev, status_.st_ino}; }

  // The whole text; throws when it holds more than `limit` bytes, also when it grows while read.
  std::string text(std::size_t limit) {
    if (static_cast<std::uintmax_t>(status_.st_size) > limit) throw too_large();
    std::string text;
    text.reserve(static_cast<std::size_t>(status_.st_size));
    std::array<char, 1 << 16> buffer;
    for (;;) {
      const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
      if (got == 0) return text;
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw std::runtime_error("the text cannot be read.");
      if (static_cast<std::size_t>(got) > limit - text.size()) throw too_large();
      text.append(buffer.data(), static_cast<std::size_t>(got));
    }
  }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_;
  struct stat status_ {};
};

// What one text gives.
struct parsed_text {
  // The objects closed at the top level, the first of a name kept, as the children of an
  // unnamed object; `top_level_count` says whether there were none, one or (2) several.
  basic_object top_level;
  std::size_t top_level_count = 0;
  // The most objects open at once, the text's own objects counted from 1.
  std::size_t height = 0;
  // No include of a file being read was skipped while it was read, also in the files it
  // included: read again anywhere, it gives the same tree.
  bool reusable = true;
};

class included_files;

// The keys and objects one parse may still read.
class entry_budget {
 public:
  void take() {
    if (left_ == 0) throw std::runtime_error("too many keys and objects.");
    --left_;
  }

 private:
  std::size_t left_ = max_entries;
};

class parser {
 public:
  // Reads `text`, which stands inside `depth` open objects; includes name files inside `folder`
  // and are skipped without `includes`.
  parser(std::string_view text, entry_budget& entries, included_files* includes, fs::path folder, std::size_t depth)
      : text_(text.substr(0, text.find('\0'))),
        entries_(entries),
        includes_(includes),
        folder_(std::move(folder)),
        outer_depth_(depth) {}

  parsed_text run() {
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
    return std::move(parsed_);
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

  // The objects open in this text, and with those around it.
  std::size_t local_depth() const { return open_.size() + (current_ ? 1 : 0); }
  std::size_t depth() const { return outer_depth_ + local_depth(); }

  void open_object(std::string name) {
    if (depth() >= max_depth) throw std::runtime_error("objects nested too deep.");
    entries_.take();
    if (current_) open_.push_back(std::move(current_));
    current_ = std::make_unique<basic_object>();
    current_->name = std::move(name);
    parsed_.height = std::max(parsed_.height, local_depth());
  }

  // A "}" with no object open is ignored.
  void close_object() {
    if (!current_) return;
    if (open_.empty()) {
      add_top_level(std::move(current_));
      count_top_level(1);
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
      entries_.take();
      current_->insert_attribute(std::move(key), std::move(value));
    }
  }

  void include(const std::string& name);

  void add_top_level(std::shared_ptr<basic_object> object) { parsed_.top_level.insert_child(std::move(object)); }
  void count_top_level(std::size_t count) {
    parsed_.top_level_count = std::min<std::size_t>(2, parsed_.top_level_count + count);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  entry_budget& entries_;
  included_files* const includes_;
  const fs::path folder_;
  const std::size_t outer_depth_;
  std::unique_ptr<basic_object> current_;
  std::vector<std::unique_ptr<basic_object>> open_;
  parsed_text parsed_;
};

// The files "#include" and "#base" read during one parse, inside the including file's folder.
// An include of a file being read further up is skipped. A later include of a file read before
// from the same folder adds that reading's objects again (shared, not copied), so the work grows
// with the bytes on disk, not with the number of includes; but a reading during which such an
// include was skipped depends on where it stood, and the file is read again. One parse reads at
// most max_text_bytes of text, follows at most max_includes includes (each one a path lookup)
// and adds at most max_repeated_objects objects again.
class included_files {
 public:
  included_files(std::size_t bytes_read, entry_budget& entries)
      : bytes_left_(max_text_bytes - bytes_read), entries_(entries) {}

  // The reading of `name` inside `folder` at `depth` open objects; null when it is skipped (not
  // a regular file inside the folder, or being read further up).
  const parsed_text* read(const fs::path& folder, const std::string& name, std::size_t depth) {
    if (++includes_ > max_includes) throw std::runtime_error("too many includes.");
    const auto path = sys_util::confined_join(folder, name);
    if (!path) return nullptr;
    regular_file file(*path);
    if (!file) return nullptr;
    if (being_read_.contains(file.id())) {
      tainted_ = open_;  // every reading open now holds this skip
      return nullptr;
    }
    // Its includes are looked up from the folder it was reached in.
    const reading_key key{path->parent_path().string(), file.id()};
    if (const auto found = readings_.find(key); found != readings_.end() && found->second.reusable) {
      return read_again(found->second, depth);
    }
    const std::string text = file.text(bytes_left_);
    bytes_left_ -= text.size();
    being_read_.insert(file.id());
    ++open_;
    parsed_text parsed = parser(text, entries_, this, path->parent_path(), depth).run();
    --open_;
    being_read_.erase(file.id());
    parsed.reusable = tainted_ <= open_;
    tainted_ = std::min(tainted_, open_);
    return &readings_.insert_or_assign(key, std::move(parsed)).first->second;
  }

 private:
  // A reading given again, at `depth`: its objects nest there as they would if it were read again.
  const parsed_text* read_again(const parsed_text& reading, std::size_t depth) {
    if (depth + reading.height > max_depth) throw std::runtime_error("objects nested too deep.");
    repeated_objects_ += reading.top_level.children.size();
    if (repeated_objects_ > max_repeated_objects) throw std::runtime_error("files included too often.");
    return &reading;
  }

  using file_id = std::pair<dev_t, ino_t>;
  using reading_key = std::pair<std::string, file_id>;  // the folder it was reached in, the file

  std::size_t bytes_left_;
  entry_budget& entries_;
  std::size_t includes_ = 0;
  std::size_t repeated_objects_ = 0;
  std::map<reading_key, parsed_text> readings_;
  std::set<file_id> being_read_;
  std::size_t open_ = 0;     // readings under way, one inside the other
  std::size_t tainted_ = 0;  // the outermost this many of them hold such a skip
};

// Adds the top-level objects of the included file where the include stands.
void parser::include(const std::string& name) {
  if (!includes_) return;
  const parsed_text* included = includes_->read(folder_, name, depth() + 1);
  if (!included) return;
  if (included->height > 0) parsed_.height = std::max(parsed_.height, local_depth() + 1 + included->height);
  for (const auto& [child_name, object] : included->top_level.children) {
    if (current_) {
      current_->insert_child(object);
    } else {
      add_top_level(object);
    }
  }
  if (!current_) count_top_level(included->top_level_count);
}

// The tree of a whole text, as parse_stream describes it.
basic_object result_of(parsed_text parsed) {
  if (parsed.top_level_count == 1) return *parsed.top_level.children.begin()->second;
  return std::move(parsed.top_level);
}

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

void basic_object::insert_child(std::shared_ptr<basic_object> child) {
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
  if (static_cast<std::uintmax_t>(size) > max_text_bytes) throw too_large();
  std::string text(static_cast<std::size_t>(size), '\0');
  in.seekg(0, std::ios::beg);
  in.read(text.data(), size);
  return text;
}

basic_object parse_stream(std::istream& in) {
  const std::string text = load_text(in);
  entry_budget entries;
  return result_of(parser(text, entries, nullptr, {}, 0).run());
}

basic_object parse_file(const std::filesystem::path& path) {
  regular_file file(path);
  if (!file) throw std::runtime_error("the file cannot be read.");
  const std::string text = file.text(max_text_bytes);
  entry_budget entries;
  included_files includes(text.size(), entries);
  return result_of(parser(text, entries, &includes, path.parent_path(), 0).run());
}

}  // namespace tyti::vdf
