// Where a browser's view is shown.
#pragma once

#include "platform/cef/webkit/browser.h"

namespace cef_webkit {

// Puts the view where the window information says: a child window of the parent, a
// top-level window of its own, or (windowless) an off-screen window drawing for the parent.
void place_view(ui_browser& browser, WebKitWebView* view, const CefWindowInfo& info, const CefBrowserSettings& settings);

}  // namespace cef_webkit
