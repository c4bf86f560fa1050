// What a browser's view reports: messages of its pages, loads, navigation and resource
// policy, new windows, keys and closing, handed on to the browser's client.
#pragma once

#include "platform/cef/webkit/browser.h"

namespace cef_webkit {

// Connects the view's signals with the browser as their data; disconnect_view_signals undoes it.
void connect_view_signals(WebKitWebView* view, ui_browser* browser);
void disconnect_view_signals(WebKitWebView* view, ui_browser* browser);

}  // namespace cef_webkit
