// Entry point of the web-process extension: the render side of app_t in every page.
#include "cpp_lib/framework/cef/app.h"
#include "platform/cef/webkit/render_extension.h"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  cef_webkit::start_render_side(extension, new zorvik::cef::app_t());
}
