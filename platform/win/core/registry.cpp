/*
 * Keeps each registry hive as a .reg text file and serves open, create, query and set calls from
 * it. Every call loads and parses the whole file with `load`; reads work on that copy and hold no
 * lock. Writes go through `modify`, which takes an in-process mutex and then the lock file beside
 * the hive, reloads the hive, applies the change and writes the whole text back with `save`. Key
 * paths and value names are matched case-insensitively throughout, and a hive that exists but
 * cannot be read is never written over.
 */
#include "platform/win/core/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/win/core/atomic_file.h"
#include "platform/win/core/file_lock.h"
#include "platform/win/core/private_files.h"
#include "platform/win/core/trusted_file.h"

namespace win::registry {
namespace {

// Guards `dir_override`, which `set_store_dir` writes and `hive_file` reads from any thread.
std::mutex dir_mutex;
std::optional<std::filesystem::path> dir_override;

struct entry {
  std::string name;
  value data;
};
struct section {
  std::string path;
  std::vector<entry> values;
};
using hive_data = std::vector<section>;

const char* hive_name(hive h) {
  return h == hive::local_machine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// Folds ASCII letters only; other bytes, including each byte of a UTF-8 sequence, compare exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower(x) == lower(y);
         });
}

// True when `path` is `key_path` or lies below it on a backslash boundary, so "SOFTWARE\A" is
// within "SOFTWARE" but "SOFTWAREX" is not. An empty `key_path` is the hive root, which holds
// everything.
bool is_within(const std::string& path, const std::string& key_path) {
  if (key_path.empty()) return true;
  if (path.size() < key_path.size()) return false;
  return same_name(path.substr(0, key_path.size()), key_path) &&
         (path.size() == key_path.size() || path[key_path.size()] == '\\');
}

// Strips leading and trailing backslashes, so "\A\B\" and "A\B" name the same key.
std::string normalised(std::string subkey) {
  while (!subkey.empty() && subkey.back() == '\\') subkey.pop_back();
  while (!subkey.empty() && subkey.front() == '\\') subkey.erase(0, 1);
  return subkey;
}

// Reads a quoted, backslash-escaped string starting at text[pos] == '"'; pos ends after it.
std::optional<std::string> read_quoted(const std::string& text, std::size_t& pos) {
  if (pos >= text.size() || text[pos] != '"') return std::nullopt;
  std::string out;
  for (++pos; pos < text.size(); ++pos) {
    if (text[pos] == '"') {
      ++pos;
      return out;
    }
    // A backslash keeps the next character whatever it is, so \" yields a quote. A backslash that
    // ends the text is kept, and the loop then runs out without a closing quote and returns
    // nullopt.
    if (text[pos] == '\\' && pos + 1 < text.size()) ++pos;
    out += text[pos];
  }
  return std::nullopt;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::optional<value> parse_value(const std::string& text) {
  std::size_t pos = 0;
  if (text.starts_with("\"")) {
    auto s = read_quoted(text, pos);
    if (!s) return std::nullopt;
    return value::string(*s);
  }
  if (text.starts_with("dword:")) {
    try {
      // The hex digits are converted as an unsigned long and then cast to 32 bits, so
      // "dword:00000002" gives 2.
      return value::dword(static_cast<std::uint32_t>(std::stoul(text.substr(6), nullptr, 16)));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  if (text.starts_with("hex:")) {
    value v{value_type::binary, {}, 0, {}};
    std::istringstream bytes(text.substr(4));
    // Each comma-separated field is one hex byte, so "01,02,ff" gives {1, 2, 255}. An empty "hex:"
    // leaves `bytes` empty, while one bad field rejects the whole value.
    for (std::string b; std::getline(bytes, b, ',');) {
      try {
        v.bytes.push_back(static_cast<std::uint8_t>(std::stoul(b, nullptr, 16)));
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
    return v;
  }
  return std::nullopt;
}

std::string format_value(const value& v) {
  char buf[16];
  switch (v.type) {
    case value_type::dword:
      // "dword:" plus eight hex digits is 14 characters, so `buf` holds it with its terminator.
      std::snprintf(buf, sizeof buf, "dword:%08x", v.number);
      return buf;
    case value_type::binary: {
      std::string out = "hex:";
      for (std::size_t i = 0; i < v.bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", v.bytes[i]);
        out += buf;
      }
      return out;
    }
    // Strings fall out of the switch to the quoted form below.
    case value_type::sz:
      break;
  }
  return quoted(v.text);
}

// Lines it cannot read are skipped, as are sections of another hive.
hive_data parse(std::istream& in, hive h) {
  hive_data data;
  const std::string prefix = std::string(hive_name(h)) + "\\";
  section* current = nullptr;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("[") && line.ends_with("]")) {
      std::string path = line.substr(1, line.size() - 2);
      // A header naming the hive itself becomes the root section, whose path is empty. A header
      // under the hive's prefix keeps only the part after it.
      if (same_name(path, hive_name(h))) path.clear();
      else if (path.size() >= prefix.size() && same_name(path.substr(0, prefix.size()), prefix))
        path.erase(0, prefix.size());
      else {
        // Value lines after a header of another hive are dropped until the next header of this
        // hive.
        current = nullptr;
        continue;
      }
      // Each header adds a new section, even when an earlier header named the same path, and
      // `find_section` later sees only the first of them.
      data.push_back({normalised(path), {}});
      current = &data.back();
      continue;
    }
    if (!current) continue;
    std::size_t pos = 0;
    std::optional<std::string> name;
    if (line.starts_with("@=")) {
      name = "";
      // Setting pos to 1 makes `line[pos]` the '=' after '@', so the default value gets an empty
      // name like a quoted "".
      pos = 1;
    } else {
      name = read_quoted(line, pos);
    }
    if (!name || pos >= line.size() || line[pos] != '=') continue;
    if (auto v = parse_value(line.substr(pos + 1))) current->values.push_back({*name, *v});
  }
  return data;
}

void write(std::ostream& out, const hive_data& data, hive h) {
  out << "Windows Registry Editor Version 5.00\n";
  for (const auto& s : data) {
    // The root section, whose path is empty, is written as the bare hive name, which is what
    // `parse` reads back as the root.
    out << "\n[" << hive_name(h) << (s.path.empty() ? "" : "\\") << s.path << "]\n";
    for (const auto& e : s.values)
      out << (e.name.empty() ? std::string("@") : quoted(e.name)) << "=" << format_value(e.data)
          << "\n";
  }
}

// A hive is read only when it is a regular file of this user's or root's (no other user can
// plant either) with a single link that no one else may write.
constexpr file_trust hive_trust{file_trust::owner::this_user_or_root, file_trust::others::read};

// Writes a line on stderr naming a hive file that is there but not read, and why; once for
// each file.
void report_unread_hive(const std::string& path, int error) {
  static std::mutex mutex;
  static std::set<std::string> reported;
  {
    std::lock_guard lock(mutex);
    // Only the first call for a path goes on to write; the lock is released before formatting.
    if (!reported.insert(path).second) return;
  }
  struct stat status {};
  std::string why = std::strerror(error);
  // Only on EPERM is the file examined again with lstat to say which rule it broke. When
  // `trust_refusal` names none, the file is taken to have changed between the read and the lstat.
  if (error == EPERM && ::lstat(path.c_str(), &status) == 0) {
    const char* refusal = S_ISLNK(status.st_mode) ? "a symbolic link" : trust_refusal(status, hive_trust);
    char details[96];
    std::snprintf(details, sizeof details, " (uid %u, mode %04o, %u links)", static_cast<unsigned>(status.st_uid),
                  static_cast<unsigned>(status.st_mode & 07777), static_cast<unsigned>(status.st_nlink));
    why = std::string(refusal ? refusal : "changed meanwhile") + details;
  }
  std::fprintf(stderr,
               "registry hive %s is not read: %s; a hive is read only when it is a regular file of this user's or "
               "root's with a single link that no other user may write\n",
               path.c_str(), why.c_str());
}

// The hive's keys: none when its file does not exist, nullopt when it exists but cannot be read
// (it must then not be written over).
std::optional<hive_data> load(hive h) {
  const std::string path = hive_file(h).string();
  const std::optional<std::string> text = read_trusted_file(path, hive_trust);
  // A missing hive is an empty one, so `key::create` and `key::set` can make the file. Any other
  // failure yields nullopt, which callers turn into error_access_denied.
  if (!text && errno == ENOENT) return hive_data{};
  if (!text) {
    report_unread_hive(path, errno);
    return std::nullopt;
  }
  std::istringstream in(*text);
  return parse(in, h);
}

// The store's text form cannot hold a line break inside a name or value.
bool has_line_break(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

section* find_section(hive_data& data, const std::string& path) {
  // Case-insensitive. The first section with that path wins.
  for (auto& s : data)
    if (same_name(s.path, path)) return &s;
  return nullptr;
}

bool key_exists(const hive_data& data, const std::string& path) {
  // The root always exists. Any other key exists when some section is the key itself or lies below
  // it, even one that has no section of its own.
  return path.empty() || std::any_of(data.begin(), data.end(), [&](const section& s) {
           return is_within(s.path, path);
         });
}

bool store_writable(hive h) {
  const auto dir = hive_file(h).parent_path();
  // Makes the folder when missing, then asks whether this process may write into it, since
  // replacing the hive needs a new file there.
  return create_private_directories(dir) && ::access(dir.c_str(), W_OK) == 0;
}

// A write gives up on a lock held longer than this (the GUI thread may be the one waiting).
constexpr auto lock_wait_limit = std::chrono::seconds(2);

// Whether the open file is no one else's to open (an older lock open to others is made so).
bool private_to_owner(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  // Clears group and other bits from a lock file that has them. If that chmod fails, the lock is
  // not used.
  return (status.st_mode & 0077) == 0 || ::fchmod(fd, 0600) == 0;
}

// Writers of this process take turns here first, so that only another process can keep one
// waiting on the lock file.
std::mutex& writers_of(hive h) {
  // One mutex for each hive: index 0 for local_machine, 1 for current_user.
  static std::mutex writers[2];
  return writers[h == hive::local_machine ? 0 : 1];
}

// Holds the hive's lock file for one read-modify-write. The lock file is this user's alone, so
// no other user can open it to hold the lock.
class hive_lock {
 public:
  // `turn_` is declared before `fd_`, so the process-wide mutex is held before the lock file is
  // opened and stays held until the file is closed.
  explicit hive_lock(hive h) : turn_(writers_of(h)) {
    const auto path = hive_file(h).string() + ".lock";
    fd_ = open_trusted_file(path, O_RDWR | O_CREAT, {file_trust::owner::this_user, file_trust::others::write}, 0600);
    // On any failure the descriptor is closed and `fd_` is -1, so `held()` reports it. Closing the
    // file is also what releases the exclusive lock in the destructor.
    if (fd_ >= 0 && (!private_to_owner(fd_) || !lock_file_until(fd_, LOCK_EX, lock_clock::now() + lock_wait_limit))) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~hive_lock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  std::lock_guard<std::mutex> turn_;
  int fd_ = -1;
};

bool save(hive h, const hive_data& data) {
  std::ostringstream text;
  write(text, data, h);
  // The whole hive is rewritten each time, so what other processes see is only ever a complete
  // file.
  return replace_file_atomically(hive_file(h).string(), text.str());
}

// Applies change to the hive under its lock and saves it.
template <typename Change>
long modify(hive h, Change change) {
  hive_lock lock(h);
  // Refuses the change when the lock cannot be had within `lock_wait_limit`.
  if (!lock.held()) return error_access_denied;
  // Reloads under the lock, so changes another writer saved in the meantime are kept.
  std::optional<hive_data> data = load(h);
  // An unreadable hive is refused and never replaced by `change` applied to an empty one.
  if (!data) return error_access_denied;
  change(*data);
  return save(h, *data) ? error_success : error_access_denied;
}

std::filesystem::path default_dir(hive h) {
  if (h == hive::local_machine) return "/var/lib/zorvik/registry";
  if (const char* config = getenv("XDG_CONFIG_HOME"); config && *config)
    return std::filesystem::path(config) / "zorvik/registry";
  const char* home = getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/root") / ".config/zorvik/registry";
}

}  // namespace

void set_store_dir(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(dir_mutex);
  dir_override = std::move(dir);
}

std::filesystem::path hive_file(hive h) {
  std::filesystem::path dir;
  {
    std::lock_guard lock(dir_mutex);
    // The override is copied under the mutex, so a concurrent `set_store_dir` cannot change it
    // mid-use.
    if (dir_override) dir = *dir_override;
  }
  if (dir.empty()) {
    const char* env = getenv("ZORVIK_REGISTRY_DIR");
    // ZORVIK_REGISTRY_DIR is one folder for both hives, whose files differ only in name:
    // HKEY_LOCAL_MACHINE.reg and HKEY_CURRENT_USER.reg.
    dir = env && *env ? std::filesystem::path(env) : default_dir(h);
  }
  return dir / (std::string(hive_name(h)) + ".reg");
}

long key::open(hive h, const std::string& subkey, access wanted, std::optional<key>& out) {
  out.reset();
  const std::string path = normalised(subkey);
  // The hive is loaded before the existence check, so an unreadable hive gives error_access_denied
  // rather than error_file_not_found.
  const std::optional<hive_data> data = load(h);
  if (!data) return error_access_denied;
  if (!key_exists(*data, path)) return error_file_not_found;
  // Write access is checked against the folder now, not the hive file, which a later `set`
  // replaces anyway.
  if (wanted == access::write && !store_writable(h)) return error_access_denied;
  out = key(h, path, wanted);
  return error_success;
}

long key::create(hive h, const std::string& subkey, std::optional<key>& out) {
  out.reset();
  const std::string path = normalised(subkey);
  // A path with a line break could not be written as one header line.
  if (has_line_break(path)) return error_invalid_parameter;
  if (!store_writable(h)) return error_access_denied;
  const long result = modify(h, [&](hive_data& data) {
    // Case-insensitive: "Software\A" finds an existing "SOFTWARE\A" and adds nothing. The new key
    // is still opened under the caller's spelling, which `find_section` matches later.
    if (!find_section(data, path)) data.push_back({path, {}});
  });
  if (result == error_success) out = key(h, path, access::write);
  return result;
}

long key::query(const std::string& name, std::optional<value>& out) const {
  out.reset();
  // The read takes no lock. It sees whichever complete file was last renamed into place.
  std::optional<hive_data> data = load(hive_);
  if (!data) return error_access_denied;
  // A key that exists only as the parent of other keys has no section, so any value asked of it is
  // not found.
  if (const section* s = find_section(*data, path_)) {
    for (const auto& e : s->values) {
      if (same_name(e.name, name)) {
        out = e.data;
        return error_success;
      }
    }
  }
  return error_file_not_found;
}

long key::set(const std::string& name, const value& v) const {
  // The access recorded at open time is checked. The store is not checked again until `modify`.
  if (access_ != access::write) return error_access_denied;
  if (has_line_break(name) || (v.type == value_type::sz && has_line_break(v.text))) return error_invalid_parameter;
  return modify(hive_, [&](hive_data& data) {
    section* s = find_section(data, path_);
    // Re-adds the section when the file no longer has it, such as a key known only as the parent
    // of others.
    if (!s) {
      data.push_back({path_, {}});
      s = &data.back();
    }
    for (auto& e : s->values) {
      if (same_name(e.name, name)) {
        // Only the data is replaced, so the stored name keeps its first spelling, and a type
        // change from dword to string is allowed.
        e.data = v;
        return;
      }
    }
    s->values.push_back({name, v});
  });
}

}  // namespace win::registry
