#pragma once
// Where the clipboard's text lives: the GTK clipboard (gtk backend) or an in-process one
// (headless). Calls arrive on the GUI thread.
#include <optional>
#include <string>

namespace win::detail {

class clipboard_backend {
 public:
  virtual ~clipboard_backend() = default;
  // UTF-8; nullopt when the clipboard holds no text.
  virtual std::optional<std::string> text() = 0;
  virtual void set_text(const std::string& utf8) = 0;
  // Drops the text this process put there.
  virtual void clear() = 0;
};

// Null: the headless clipboard, emptied. GUI thread.
void set_clipboard_backend(clipboard_backend* backend);

}  // namespace win::detail
