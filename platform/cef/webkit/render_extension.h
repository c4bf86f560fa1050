// The render side of the engine layer: runs inside each WebKit web process as a web
// extension and hosts the application's render-process handler there.
#pragma once

#include <webkit2/webkit-web-extension.h>

#include "platform/cef/cef_app.h"

namespace cef_webkit {

// Called from the extension module's entry point with the application object whose
// render-process handler is to serve the pages of this web process.
void start_render_side(WebKitWebExtension* extension, CefRefPtr<CefApp> app);

}  // namespace cef_webkit
