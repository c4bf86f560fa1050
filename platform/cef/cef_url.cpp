#include "platform/cef/cef_url.h"

#include <glib.h>

std::string file_url_of(const std::string& absolute_path) {
  gchar* uri = g_filename_to_uri(absolute_path.c_str(), nullptr, nullptr);
  if (!uri) return {};
  std::string result(uri);
  g_free(uri);
  return result;
}
