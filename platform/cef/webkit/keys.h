// Keys typed into a view, offered to the client's keyboard handler before the page.
#pragma once

#include "platform/cef/webkit/browser.h"

namespace cef_webkit {

// Signal handler of "key-press-event" and "key-release-event"; true consumes the key.
gboolean on_key(WebKitWebView* view, GdkEventKey* event, ui_browser* browser);

}  // namespace cef_webkit
