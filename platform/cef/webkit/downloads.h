// Downloads of the engine's pages, reported to the download handler of the browser that started them.
#pragma once

#include <webkit2/webkit2.h>

namespace cef_webkit {

// Signal handler of the web context's "download-started".
void on_download_started(WebKitWebContext* context, WebKitDownload* download, gpointer);

}  // namespace cef_webkit
