/*
 * Implements the profile read and write calls over a file parsed into lines that keep their raw
 * bytes. A write changes only the lines it touches; every other line is written back with its own
 * bytes, though all line ends take the style of the first one. Each read parses the whole file. A
 * write runs under a process-wide mutex: it reads and parses the file, edits the line list, then
 * replaces the file atomically. The code page comes from a UTF-8 BOM, or else from whether the
 * bytes are valid non-ASCII UTF-8. Section and key names compare without regard to case.
 */
#include "platform/win/core/ini.h"

#include <unistd.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win/core/atomic_file.h"
#include "platform/win/core/codepage.h"

namespace {

constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

enum class line_kind { other, section, entry };

struct ini_line {
  std::string raw;  // the line's bytes without its line ending
  line_kind kind = line_kind::other;
  std::wstring name;   // section or key name, trimmed
  std::wstring value;  // entry value, trimmed, quotes removed
  // Blank lines at the end of a section stay after an entry added to it (see apply_write).
  bool blank = false;  // nothing but blanks
};

struct ini_document {
  std::vector<ini_line> lines;
  win::code_page page = win::code_page::cp936;
  bool has_bom = false;
  // Set from the first line end only; serialise writes this ending after every line, the last
  // included.
  bool crlf = true;  // line ends: CR LF (Windows) or LF alone
};

std::wstring_view trim(std::wstring_view text) {
  auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Names compare character by character through towlower, so they match only at equal length: "Key"
// matches "KEY".
bool same_name(std::wstring_view a, std::wstring_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

// Only a matching pair of the same quote is removed: "a" gives a, while "a' stays as it is.
std::wstring unquote(std::wstring_view value) {
  if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::wstring(value);
}

// A line that is not valid in the file's code page is kept as it stands but not read.
ini_line parse_line(const ini_document& doc, std::string raw) {
  ini_line line;
  line.raw = std::move(raw);
  auto decoded = win::multibyte_to_wide(doc.page, line.raw);
  if (!decoded) return line;
  std::wstring_view text = trim(*decoded);
  line.blank = text.empty();
  // A line starting with ';' is a comment.
  if (text.empty() || text.front() == L';') return line;
  if (text.front() == L'[') {
    auto close = text.find(L']');
    line.kind = line_kind::section;
    // A header without ']' takes the rest of the line as its name ("[abc" gives abc); text after
    // ']' is ignored ("[a]b" gives a).
    line.name = trim(text.substr(1, close == std::wstring_view::npos ? std::wstring_view::npos : close - 1));
    return line;
  }
  auto equals = text.find(L'=');
  if (equals == std::wstring_view::npos) return line;
  line.kind = line_kind::entry;
  line.name = trim(text.substr(0, equals));
  // The key is what comes before the first '='; the rest is the value, so "a = b=c" gives key a
  // and value b=c.
  line.value = unquote(trim(text.substr(equals + 1)));
  return line;
}

// Text that is valid UTF-8 throughout and not plain ASCII is UTF-8; anything else is code page 936.
win::code_page unmarked_code_page(std::string_view bytes) {
  const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](unsigned char byte) { return byte < 0x80; });
  // Pure ASCII counts as 936, which encodes ASCII the same way as UTF-8; non-ASCII text written
  // later to such a file is then encoded in 936.
  if (ascii || !win::multibyte_to_wide(win::code_page::utf8, bytes)) return win::code_page::cp936;
  return win::code_page::utf8;
}

ini_document parse_document(std::string bytes) {
  ini_document doc;
  doc.has_bom = bytes.starts_with(utf8_bom);
  if (doc.has_bom) bytes.erase(0, utf8_bom.size());
  doc.page = doc.has_bom ? win::code_page::utf8 : unmarked_code_page(bytes);
  auto first_lf = bytes.find('\n');
  // A file without any LF counts as CR LF, while "a\nb\r\n" counts as LF, since only the first
  // line end is looked at.
  doc.crlf = first_lf == std::string::npos || (first_lf > 0 && bytes[first_lf - 1] == '\r');
  std::istringstream stream(bytes);
  // getline drops the '\n', still reads a last line that lacks one, and adds no empty line after a
  // final newline; an empty file has no lines.
  for (std::string raw; std::getline(stream, raw);) {
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    doc.lines.push_back(parse_line(doc, std::move(raw)));
  }
  return doc;
}

std::string utf8_path(const wchar_t* path) {
  // A path that cannot be encoded becomes empty: reading then finds no file, and writing refuses.
  return win::wide_to_multibyte(win::code_page::utf8, path).value_or(std::string());
}

// The file's bytes; nullopt when it is missing or cannot be read.
std::optional<std::string> read_file(const std::string& path) {
  std::error_code error;
  // Directories and other non-regular files read as missing.
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return bytes.str();
}

// Index range [begin, end) of the first section named `name`: its header and its lines.
std::optional<std::pair<size_t, size_t>> find_section(const ini_document& doc, std::wstring_view name) {
  for (size_t i = 0; i < doc.lines.size(); ++i) {
    if (doc.lines[i].kind != line_kind::section || !same_name(doc.lines[i].name, name)) continue;
    size_t end = i + 1;
    while (end < doc.lines.size() && doc.lines[end].kind != line_kind::section) ++end;
    return std::make_pair(i, end);
  }
  return std::nullopt;
}

constexpr size_t no_line = static_cast<size_t>(-1);

// Index of the first entry `key` of the section [begin, end), or no_line.
size_t find_key(const ini_document& doc, std::pair<size_t, size_t> section, std::wstring_view key) {
  for (size_t i = section.first + 1; i < section.second; ++i) {
    if (doc.lines[i].kind == line_kind::entry && same_name(doc.lines[i].name, key)) return i;
  }
  return no_line;
}

std::optional<std::wstring> lookup(const std::string& path, std::wstring_view section, std::wstring_view key) {
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  ini_document doc = parse_document(std::move(*bytes));
  auto range = find_section(doc, section);
  if (!range) return std::nullopt;
  size_t index = find_key(doc, *range, key);
  if (index == no_line) return std::nullopt;
  return doc.lines[index].value;
}

bool has_line_break(const wchar_t* text) {
  return text && std::wstring_view(text).find_first_of(L"\r\n") != std::wstring_view::npos;
}

std::optional<std::string> encode_line(const ini_document& doc, const std::wstring& text) {
  return win::wide_to_multibyte(doc.page, text);
}

// Applies the write to `doc`; false when a text cannot be encoded.
bool apply_write(ini_document& doc, const wchar_t* section, const wchar_t* key, const wchar_t* value) {
  auto range = find_section(doc, section);
  // A null key removes the first section of that name, header included; a null value removes the
  // first matching entry. Removing something absent still returns true.
  if (!key) {
    if (range) doc.lines.erase(doc.lines.begin() + range->first, doc.lines.begin() + range->second);
    return true;
  }
  size_t index = range ? find_key(doc, *range, key) : no_line;
  if (!value) {
    if (index != no_line) doc.lines.erase(doc.lines.begin() + index);
    return true;
  }
  // The entry is written as key=value, without spaces or quotes, and parsed again so the line's
  // fields match its new raw bytes. A value that is itself quoted reads back without its quotes.
  auto entry = encode_line(doc, std::wstring(key) + L"=" + value);
  if (!entry) return false;
  if (index != no_line) {
    doc.lines[index] = parse_line(doc, *entry);
    return true;
  }
  if (range) {
    size_t insert_at = range->second;
    while (insert_at > range->first + 1 && doc.lines[insert_at - 1].blank) --insert_at;
    doc.lines.insert(doc.lines.begin() + insert_at, parse_line(doc, *entry));
    return true;
  }
  // A missing section is appended at the end of the file, with the new entry under it.
  auto header = encode_line(doc, L"[" + std::wstring(section) + L"]");
  if (!header) return false;
  doc.lines.push_back(parse_line(doc, *header));
  doc.lines.push_back(parse_line(doc, *entry));
  return true;
}

std::string serialise(const ini_document& doc) {
  std::string bytes = doc.has_bom ? std::string(utf8_bom) : std::string();
  for (const auto& line : doc.lines) bytes += line.raw + (doc.crlf ? "\r\n" : "\n");
  return bytes;
}

// Serialises read-modify-write cycles of this process.
std::mutex write_mutex;

}  // namespace

std::uint32_t GetPrivateProfileStringW(const wchar_t* section, const wchar_t* key,
                                       const wchar_t* default_value, wchar_t* buffer,
                                       std::uint32_t size, const wchar_t* file_path) {
  // Returns 0 without writing anything when there is no buffer or its size is zero.
  if (!buffer || size == 0) return 0;
  std::wstring result;
  if (section && key && file_path) {
    auto found = lookup(utf8_path(file_path), section, key);
    if (found) {
      result = *found;
    } else if (default_value) {
      std::wstring_view fallback(default_value);
      while (!fallback.empty() && fallback.back() == L' ') fallback.remove_suffix(1);
      result = fallback;
    }
  }
  // The result is cut to size - 1 characters: size 4 and "hello" give "hel" and return 3.
  size_t count = std::min<size_t>(result.size(), size - 1);
  std::copy_n(result.begin(), count, buffer);
  buffer[count] = L'\0';
  return static_cast<std::uint32_t>(count);
}

bool WritePrivateProfileStringW(const wchar_t* section, const wchar_t* key, const wchar_t* value,
                                const wchar_t* file_path) {
  if (!section || !file_path) return false;
  // A line break would split the text into extra lines of the file.
  if (has_line_break(section) || has_line_break(key) || has_line_break(value)) return false;
  std::string path = utf8_path(file_path);
  if (path.empty()) return false;
  // Serialises writes by threads of this process only.
  std::lock_guard lock(write_mutex);
  auto bytes = read_file(path);
  // A missing file starts an empty document. A path that exists but cannot be read, or is not a
  // regular file, fails instead of being replaced.
  if (!bytes && ::access(path.c_str(), F_OK) == 0) return false;  // present but unreadable
  ini_document doc = parse_document(bytes.value_or(std::string()));
  if (!apply_write(doc, section, key, value)) return false;
  // No mode is passed, so the old file's mode is kept when this user owns it, and 0600 is used
  // otherwise.
  return win::replace_file_atomically(path, serialise(doc));
}
