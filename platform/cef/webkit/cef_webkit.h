// Linux-only access to the real engine's objects, for tools that measure it.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/cef/cef_browser.h"

namespace cef_webkit {

// The view that shows a browser of this process; null for another kind of browser.
WebKitWebView* web_view_of(CefRefPtr<CefBrowser> browser);

}  // namespace cef_webkit
