// How process messages and the layer's own control messages travel as WebKit user
// messages between the UI process and the web process.
#pragma once

#include <glib.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/cef/cef_values.h"

namespace cef_webkit {

// Control messages of the layer; process messages keep their own names.
inline constexpr char frame_message[] = "cef:frame";          // web → UI: (t id, b main, s url, s origin)
inline constexpr char execute_message[] = "cef:execute";      // UI → web: a script_request
inline constexpr char load_url_message[] = "cef:load_url";    // UI → web: (t id, s url)
inline constexpr char frame_gone_message[] = "cef:frame_gone";  // web → UI: (t id)
inline constexpr char opener_message[] = "cef:opener";          // web → UI: (t id) of a sub-frame opening a window, 0 after
inline constexpr char process_message[] = "cef:process";        // web → UI: (i process id) of a page's web process

// Frame id 0 stands for the page's main frame in UI → web messages.
inline constexpr guint64 main_frame_id = 0;

// An argument list as one floating byte string ("ay"): per value a kind byte and its bytes,
// a string with its length, so it may hold NUL characters. One run of bytes is made, sent and
// read without a variant per value.
GVariant* to_variant(const CefListValue& list);
// Fills list from what to_variant made; other shapes, and bytes cut short, leave it empty.
void from_variant(GVariant* variant, CefListValue& list);

// Code to run in a frame, in the same byte form.
struct script_request {
  guint64 frame = 0;
  std::string code;
  std::string url;
  int line = 0;
};
GVariant* to_variant(const script_request& request);
// Nothing for other shapes and bytes cut short.
std::optional<script_request> script_request_from(GVariant* variant);

}  // namespace cef_webkit
