#include "platform/cef/cef_url.h"

#include <glib.h>

std::string file_url_of(const std::string& absolute_path) {
  gchar* uri = g_filename_to_uri(absolute_path.c_str(), nullptr, nullptr);
  if (!uri) return {};
  std::string result(uri);
  g_free(uri);
  return result;
}

std::optional<url_parts_t> split_url(const std::string& url) {
  if (url.find('\0') != std::string::npos) return std::nullopt;  // the parser would stop there
  g_autofree gchar* scheme = nullptr;
  g_autofree gchar* userinfo = nullptr;
  g_autofree gchar* host = nullptr;
  g_autofree gchar* path = nullptr;
  g_autofree gchar* query = nullptr;
  gint port = -1;
  if (!g_uri_split(url.c_str(), G_URI_FLAGS_ENCODED, &scheme, &userinfo, &host, &port, &path, &query, nullptr,
                   nullptr) ||
      !scheme)
    return std::nullopt;
  url_parts_t parts{scheme, std::nullopt, host ? host : "", port, path ? path : "", query ? query : ""};
  if (userinfo) parts.userinfo = userinfo;
  return parts;
}
