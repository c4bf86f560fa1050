// Argument lists of process messages, as they cross from one process to the other: the
// sent variant's bytes are read back as the receiving process gets them.
#include "platform/cef/webkit/wire.h"

#include <gtest/gtest.h>

namespace cef_webkit {
namespace {

// What the other process reads: the variant rebuilt from its bytes.
GVariant* across(GVariant* sent) {
  GVariant* owned = g_variant_ref_sink(sent);
  GBytes* bytes = g_variant_get_data_as_bytes(owned);
  GVariant* received = g_variant_ref_sink(g_variant_new_from_bytes(g_variant_get_type(owned), bytes, FALSE));
  g_bytes_unref(bytes);
  g_variant_unref(owned);
  return received;
}

std::vector<CefListValue::value_t> read(GVariant* received) {
  CefListValue list;
  from_variant(received, list);
  g_variant_unref(received);
  return list.values();
}

TEST(engine_wire, every_kind_of_value_arrives_in_its_slot) {
  CefListValue sent;
  sent.SetInt(0, -7);
  sent.SetString(1, std::string("a\0b \xe4\xb8\xad", 7));
  sent.SetString(2, "");
  sent.SetBool(3, true);
  sent.SetDouble(4, 2.5);
  sent.SetInt(6, 2147483647);  // slot 5 stays unwritten
  sent.SetSize(8);             // and so does the last one

  EXPECT_EQ(read(across(to_variant(sent))), sent.values());
}

TEST(engine_wire, bytes_cut_inside_a_value_or_of_another_shape_give_an_empty_list) {
  CefListValue sent;
  sent.SetInt(0, 1);
  sent.SetString(1, "text");
  GVariant* whole = g_variant_ref_sink(to_variant(sent));
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(whole, &size, 1));

  const gsize first_value = 1 + sizeof(int32_t);  // a cut right after it is a list of one
  for (gsize cut = 1; cut < size; ++cut) {
    if (cut == first_value) continue;
    GVariant* part = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes, cut, 1);
    EXPECT_EQ(read(across(part)).size(), 0u) << cut << " bytes";
  }
  const char unknown_kind[] = {9, 0, 0, 0, 0};
  EXPECT_EQ(read(across(g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, unknown_kind, sizeof unknown_kind, 1))).size(), 0u);
  EXPECT_EQ(read(across(g_variant_new("(t)", guint64{5}))).size(), 0u);
  g_variant_unref(whole);
}

TEST(engine_wire, a_script_request_arrives_whole_and_one_cut_short_not_at_all) {
  const script_request sent{0xfedcba9876543210u, "cb('\xe4\xb8\xad \\'')", "http://127.0.0.1:8/a b", -3};
  GVariant* received = across(to_variant(sent));
  const std::optional<script_request> request = script_request_from(received);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->frame, sent.frame);
  EXPECT_EQ(request->code, sent.code);
  EXPECT_EQ(request->url, sent.url);
  EXPECT_EQ(request->line, sent.line);

  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(received, &size, 1));
  for (gsize cut = 0; cut < size; ++cut) {
    GVariant* part = g_variant_ref_sink(g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes, cut, 1));
    EXPECT_FALSE(script_request_from(part)) << cut << " bytes";
    g_variant_unref(part);
  }
  g_variant_unref(received);
}

}  // namespace
}  // namespace cef_webkit
