#include "platform/cef/cef_media_type.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <unordered_map>

namespace {

// Bounds what the kept answers may hold when asked for many odd extensions.
constexpr std::size_t most_kept = 256;

std::string look_up(const std::string& extension) {
  g_autofree gchar* name = g_strconcat("file", extension.c_str(), nullptr);
  g_autofree gchar* content_type = g_content_type_guess(name, nullptr, 0, nullptr);
  g_autofree gchar* media_type = content_type ? g_content_type_get_mime_type(content_type) : nullptr;
  return media_type ? media_type : "application/octet-stream";
}

}  // namespace

std::string media_type_of_extension(const std::string& extension) {
  struct kept_t {
    std::mutex mutex;
    std::unordered_map<std::string, std::string> types;
  };
  // Never destroyed: server threads may still ask while the process ends.
  static auto* kept = new kept_t;
  std::string key = extension;
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  {
    std::lock_guard lock(kept->mutex);
    if (const auto found = kept->types.find(key); found != kept->types.end()) return found->second;
  }
  std::string type = look_up(key);
  std::lock_guard lock(kept->mutex);
  if (kept->types.size() < most_kept) kept->types.emplace(key, type);
  return type;
}
