/*
 * Routes each message box to a presenter. The installed presenter is run on the GUI thread when
 * one is up, and called directly otherwise. Without an installed presenter, the display backend's
 * standalone presenter is used. The headless presenter records each box and answers IDOK.
 */
#include "platform/win/message_box.h"

#include <atomic>
#include <mutex>

#include "platform/win/detail/gui_backend_set.h"
#include "platform/win/detail/message_box_presenter.h"
#include "platform/win/gui_thread.h"

namespace win::detail {
namespace {

class headless_presenter final : public message_box_presenter {
 public:
  int show(HWND owner, const std::wstring& text, const std::wstring& caption,
           UINT type) override {
    std::lock_guard lock(mutex_);
    records_.push_back({owner, text, caption, type});
    return IDOK;
  }
  std::vector<message_box_record> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<message_box_record> records_;
};

headless_presenter headless;
std::atomic<message_box_presenter*> installed_presenter{nullptr};

}  // namespace

message_box_presenter& headless_message_box_presenter() {
  // Handing out the headless presenter empties its records, so recorded_message_boxes lists only
  // the boxes shown since then.
  headless.clear();
  return headless;
}

void set_message_box_presenter(message_box_presenter* presenter) {
  installed_presenter = presenter;
}

}  // namespace win::detail

using namespace win::detail;

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  const std::wstring body = text ? text : L"";
  const std::wstring title = caption ? caption : L"";
  message_box_presenter* presenter = installed_presenter;
  if (presenter && win::gui_thread_initialised()) {
    int answer = IDOK;
    // A false return means the box was not shown there. The presenter is then read again, because
    // it may have been reset, and the box falls through to the paths below.
    if (win::run_on_gui_thread([&] { answer = presenter->show(owner, body, title, type); })) {
      return answer;
    }
    presenter = installed_presenter;  // the GUI thread has just ended
  }
  // Recorded (tests without a GUI thread) or shown on a display of its own.
  if (presenter) return presenter->show(owner, body, title, type);
  // With no installed presenter at all, the box gets a display of its own.
  return display_backend_set().standalone_message_box_presenter().show(owner, body, title, type);
}

namespace win {

std::vector<message_box_record> recorded_message_boxes() { return headless.records(); }

void record_message_boxes() { set_message_box_presenter(&headless_message_box_presenter()); }

}  // namespace win
