/*
 * Offers each key a view gets to the client's keyboard handler as window messages, before the page
 * sees it, and keeps each key's down state so those messages know whether it was already down.
 */
#include "platform/cef/webkit/keys.h"

#include "platform/win/gtk/gtk_input.h"

namespace cef_webkit {

gboolean on_key(WebKitWebView*, GdkEventKey* event, ui_browser* browser) {
  key_state& keys = browser->keys();
  // A second delivery comes after the page declined the key, which the handler was offered
  // already.
  if (keys.deliveries.is_second_delivery(*event)) return FALSE;
  // Indexed by the hardware code's low byte.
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
    // A handler that takes any message consumes the key; the rest are not offered.
    if (keyboard->OnPreKeyEvent(browser, key, &msg, nullptr)) return TRUE;
  }
  return FALSE;
}

}  // namespace cef_webkit
