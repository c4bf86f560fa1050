// The clipboard's text on the CLIPBOARD selection.
#include <gtk/gtk.h>

#include "platform/win/detail/clipboard_backend.h"
#include "platform/win/gtk/gtk_backends.h"

namespace win::detail {
namespace {

// Every operation here uses the CLIPBOARD selection, never PRIMARY.
GtkClipboard* selection() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

class gtk_clipboard final : public clipboard_backend {
 public:
  std::optional<std::string> text() override {
    std::optional<std::string> text;
    // Runs a nested main loop until the selection's owner answers; null when there is no text,
    // which leaves the result empty.
    gchar* got = gtk_clipboard_wait_for_text(selection());
    if (got != nullptr) text = std::string(got);
    // g_free accepts null, so this runs on both paths.
    g_free(got);
    return text;
  }

  void set_text(const std::string& utf8) override {
    // The length is passed, so the string is taken as UTF-8 bytes without relying on a terminator.
    gtk_clipboard_set_text(selection(), utf8.data(), static_cast<gint>(utf8.size()));
  }

  void clear() override { gtk_clipboard_clear(selection()); }  // only drops what this process owns
};

}  // namespace

clipboard_backend& gtk_clipboard_backend() {
  static gtk_clipboard instance;
  return instance;
}

}  // namespace win::detail
