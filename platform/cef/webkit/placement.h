// Where a browser's view is shown.
#pragma once

#include "platform/cef/webkit/browser.h"

namespace cef_webkit {

// Puts the view where the window information says: a child window of the parent, a
// top-level window of its own, or (windowless) an off-screen window drawing for the parent.
void place_view(ui_browser& browser, WebKitWebView* view, const CefWindowInfo& info, const CefBrowserSettings& settings);

// Where a pop-up's window (its page's area) goes when its page asked for a size or a place
// (window.open's features; 0 where not asked): the asked size, else its current one, and the asked
// place, else its current one, such that the window with its window manager's `frame` (the width of
// each side) lies within the work area.
RECT popup_rect(const RECT& current, const GdkRectangle& asked, const RECT& work_area, const RECT& frame);

// Gives a pop-up's own window the size and place its page asked for, once the engine knows them.
void place_popup(ui_browser& browser, WebKitWebView* view);

}  // namespace cef_webkit
