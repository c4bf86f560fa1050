#include "platform/win/core/object_names.h"

#include <unistd.h>

#include <climits>
#include <cstdio>

namespace win {
namespace {

constexpr std::wstring_view global_prefix = L"Global\\";
constexpr std::wstring_view local_prefix = L"Local\\";
// Room left for the suffix of an object's companion lock (".guard").
constexpr std::size_t longest_name = NAME_MAX - 6;

const char* kind_text(object_kind kind) {
  switch (kind) {
    case object_kind::mapping: return "map";
    case object_kind::mutex: return "mutex";
    case object_kind::event: return "event";
  }
  return "object";
}

bool is_plain(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' ||
         c == L'-';
}

std::string encoded(std::wstring_view name) {
  std::string text;
  for (wchar_t c : name) {
    if (is_plain(c)) {
      text += static_cast<char>(c);
    } else {
      char escape[16];
      std::snprintf(escape, sizeof escape, "%%%06X", static_cast<unsigned>(c));
      text += escape;
    }
  }
  return text;
}

}  // namespace

bool is_machine_wide_name(std::wstring_view windows_name) { return windows_name.starts_with(global_prefix); }

std::string shared_object_name(std::wstring_view windows_name, object_kind kind) {
  std::string scope;
  if (is_machine_wide_name(windows_name)) {
    windows_name.remove_prefix(global_prefix.size());
    scope = "global";
  } else {
    if (windows_name.starts_with(local_prefix)) windows_name.remove_prefix(local_prefix.size());
    scope = std::to_string(geteuid());
    scope.insert(scope.begin(), 'u');
  }
  if (windows_name.empty()) return {};
  std::string name = "/zorvik.";
  name.append(scope).append(".").append(kind_text(kind)).append(".").append(encoded(windows_name));
  return name.size() > longest_name ? std::string() : name;
}

}  // namespace win
