#pragma once
// Icon handles as GdkPixbufs (gtk backend).
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/win/types.h"

namespace win::detail {

// A new reference to the icon's picture; null for a handle that is not a live icon.
GdkPixbuf* pixbuf_of_icon(HICON icon);

}  // namespace win::detail
