#include "platform/cef/webkit/wire.h"

#include <string>

namespace cef_webkit {

namespace {

std::string string_of_bytes(GVariant* bytes) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, 1));
  return std::string(data ? data : "", size);
}

}  // namespace

GVariant* to_variant(const CefListValue& list) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
  for (const auto& value : list.values()) {
    GVariant* item = nullptr;
    if (auto* b = std::get_if<bool>(&value)) item = g_variant_new_boolean(*b);
    else if (auto* i = std::get_if<int>(&value)) item = g_variant_new_int32(*i);
    else if (auto* d = std::get_if<double>(&value)) item = g_variant_new_double(*d);
    else if (auto* s = std::get_if<std::string>(&value)) item = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, s->data(), s->size(), 1);
    else item = g_variant_new_tuple(nullptr, 0);
    g_variant_builder_add(&builder, "v", item);
  }
  return g_variant_builder_end(&builder);
}

void from_variant(GVariant* variant, CefListValue& list) {
  if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE("av"))) return;
  const gsize size = g_variant_n_children(variant);
  list.SetSize(size);
  for (gsize i = 0; i < size; ++i) {
    GVariant* item = g_variant_get_child_value(variant, i);
    GVariant* inner = g_variant_get_variant(item);
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN)) list.SetBool(i, g_variant_get_boolean(inner));
    else if (g_variant_is_of_type(inner, G_VARIANT_TYPE_INT32)) list.SetInt(i, g_variant_get_int32(inner));
    else if (g_variant_is_of_type(inner, G_VARIANT_TYPE_DOUBLE)) list.SetDouble(i, g_variant_get_double(inner));
    else if (g_variant_is_of_type(inner, G_VARIANT_TYPE_BYTESTRING)) list.SetString(i, string_of_bytes(inner));
    g_variant_unref(inner);
    g_variant_unref(item);
  }
}

}  // namespace cef_webkit
