#include "platform/cef/webkit/keys.h"

#include "platform/win/gtk/gtk_input.h"

namespace cef_webkit {
namespace {

// A key reaches the view's handler first, and once more through its window when the page
// did not take it: true for that second delivery of the same event.
bool seen_before(key_state& keys, const GdkEventKey& event) {
  if (event.time == keys.last_time && event.hardware_keycode == keys.last_code && event.type == keys.last_type)
    return true;
  keys.last_time = event.time;
  keys.last_code = event.hardware_keycode;
  keys.last_type = event.type;
  return false;
}

}  // namespace

gboolean on_key(WebKitWebView*, GdkEventKey* event, ui_browser* browser) {
  key_state& keys = browser->keys();
  if (seen_before(keys, *event)) return FALSE;
  bool& down = keys.down[event->hardware_keycode & 0xFF];
  const bool was_down = down;
  down = event->type == GDK_KEY_PRESS;

  auto keyboard = browser->client() ? browser->client()->GetKeyboardHandler() : nullptr;
  if (!keyboard) return FALSE;
  for (const auto& message : win::key_messages_of(*event, was_down)) {
    MSG msg;
    msg.hwnd = browser->host()->window;
    msg.message = message.message;
    msg.wParam = message.wparam;
    msg.lParam = message.lparam;
    msg.time = event->time;
    CefKeyEvent key;
    key.type = event->type == GDK_KEY_PRESS ? KEYEVENT_RAWKEYDOWN : KEYEVENT_KEYUP;
    key.windows_key_code = win::virtual_key_of(event->keyval);
    key.native_key_code = event->hardware_keycode;
    if (keyboard->OnPreKeyEvent(browser, key, &msg, nullptr)) return TRUE;
  }
  return FALSE;
}

}  // namespace cef_webkit
