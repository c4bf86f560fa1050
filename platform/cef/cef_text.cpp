#include "platform/cef/cef_text.h"

#include <glib.h>

std::string make_valid_utf8(std::string_view text) {
  const auto size = static_cast<gssize>(text.size());
  if (g_utf8_validate(text.data(), size, nullptr)) return std::string(text);
  g_autofree gchar* valid = g_utf8_make_valid(text.data(), size);
  return valid;
}
