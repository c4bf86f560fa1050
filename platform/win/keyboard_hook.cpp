/*
 * Runs the WH_KEYBOARD_LL chain for key events, and starts or stops the installed key event source
 * as hooks come and go. The watching state and the source pointer are touched only on the GUI
 * thread, which is why raise_key_event moves there before it builds the hook data.
 */
#include "platform/win/keyboard_hook.h"

#include "platform/win/detail/hook_chain.h"
#include "platform/win/detail/key_event_source.h"
#include "platform/win/gui_thread.h"
#include "platform/win/input.h"
#include "platform/win/messages.h"

namespace win::detail {
namespace {

class headless_source final : public key_event_source {
 public:
  void start() override {}
  void stop() override {}
};

headless_source headless;
key_event_source* installed_source = &headless;  // GUI thread only
bool watching = false;                            // GUI thread only

}  // namespace

void keyboard_hooks_changed(bool any) {
  // Only a change of state acts, so repeated calls with the same value never start or stop the
  // source twice.
  if (any == watching) return;
  watching = any;
  if (any) {
    installed_source->start();
  } else {
    installed_source->stop();
  }
}

void set_key_event_source(key_event_source* source) {
  key_event_source* next = source ? source : &headless;
  if (next == installed_source) return;
  // While watching, the old source is stopped before the new one starts. Otherwise the new source
  // stays idle until keyboard_hooks_changed(true).
  if (watching) {
    installed_source->stop();
    next->start();
  }
  installed_source = next;
}

}  // namespace win::detail

namespace win {

void raise_key_event(DWORD virtual_key, DWORD scan_code, bool down) {
  run_on_gui_thread([=] {
    const HOOKPROC first = detail::first_hook(WH_KEYBOARD_LL);
    // With no hook installed the event is dropped; the chain's return value is ignored either way.
    if (!first) return;
    // Alt is read when this runs on the GUI thread, not when the event was raised.
    const bool alt = (GetAsyncKeyState(VK_MENU) & 0x8000) != 0;
    const UINT message = alt ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
    KBDLLHOOKSTRUCT data;
    data.vkCode = virtual_key;
    data.scanCode = scan_code;
    data.flags = (alt ? LLKHF_ALTDOWN : 0) | (down ? 0 : LLKHF_UP);
    data.time = GetTickCount();
    first(HC_ACTION, message, reinterpret_cast<LPARAM>(&data));
  });
}

}  // namespace win
