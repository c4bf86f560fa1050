// Message boxes as modal GTK dialogs: on the GUI thread, and on a display opened for the box
// while no GUI thread runs.
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/win/detail/message_box_presenter.h"
#include "platform/win/core/codepage.h"
#include "platform/win/gtk/gtk_backends.h"
#include "platform/win/gtk/gtk_host.h"
#include "platform/win/gtk/gtk_modal.h"
#include "platform/win/message_box.h"

namespace win::detail {
namespace {

std::string utf8_of(const std::wstring& text) {
  return wide_to_multibyte(code_page::utf8, text).value_or("");
}

// A modal dialog with the text and an OK button that Return presses; returns when dismissed,
// IDCANCEL when a quit ended it.
int run_dialog(GtkWindow* parent, const std::wstring& text, const std::wstring& caption) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                             GTK_BUTTONS_OK, "%s", utf8_of(text).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), utf8_of(caption).c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  const gint response = run_modal_dialog(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return response == GTK_RESPONSE_CANCEL ? IDCANCEL : IDOK;
}

class gtk_message_boxes final : public message_box_presenter {
 public:
  int show(HWND owner, const std::wstring& text, const std::wstring& caption, UINT) override {
    return run_dialog(owner ? gtk_window_of(owner) : nullptr, text, caption);
  }
};

// Before the GUI thread: GTK started here (the GUI thread may start later on this thread).
class standalone_message_boxes final : public message_box_presenter {
 public:
  int show(HWND, const std::wstring& text, const std::wstring& caption, UINT) override {
    std::lock_guard lock(mutex_);
    if (gtk_init_check(nullptr, nullptr)) return run_dialog(nullptr, text, caption);
    std::fprintf(stderr, "%s: %s\n", utf8_of(caption).c_str(), utf8_of(text).c_str());
    return IDOK;
  }

 private:
  std::mutex mutex_;
};

}  // namespace

message_box_presenter& gtk_message_box_presenter() {
  static gtk_message_boxes presenter;
  return presenter;
}

message_box_presenter& standalone_message_box_presenter() {
  static standalone_message_boxes presenter;
  return presenter;
}

}  // namespace win::detail
