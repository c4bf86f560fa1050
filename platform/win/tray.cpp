/*
 * Keeps the notification-icon table, keyed by window and id, and mirrors each change to the
 * installed tray host. Shell_NotifyIconW and the win:: queries hop to the GUI thread with
 * run_on_gui_thread, and that thread alone touches the table and the host pointer. By default a
 * headless host shows nothing and reports every icon as embedded. Swapping hosts moves each icon
 * to the new one. tray_manager_started empties the table and posts the registered TaskbarCreated
 * message so that windows can add their icons again.
 */
#include "platform/win/tray.h"

#include <map>
#include <vector>

#include "platform/win/detail/tray_host.h"
#include "platform/win/detail/tray_registry.h"
#include "platform/win/gui_thread.h"
#include "platform/win/messages.h"
#include "platform/win/window.h"
#include "platform/win/detail/window_registry.h"

namespace win::detail {
namespace {

// The icon, tip and callback message last set for one key.
struct tray_record {
  HICON icon = nullptr;
  std::wstring tip;
  UINT callback_message = 0;
};

class headless_tray_host final : public tray_host {
 public:
  void show(const tray_key&, HICON, const std::wstring&) override {}
  void remove(const tray_key&) override {}
  // Headless icons always count as embedded and have no X window (0).
  bool embedded(const tray_key&) override { return true; }
  unsigned long x_window(const tray_key&) override { return 0; }
};

headless_tray_host headless;
tray_host* installed_host = &headless;  // GUI thread only

tray_host& host() { return *installed_host; }

// GUI thread only.
std::map<tray_key, tray_record>& icons() {
  static std::map<tray_key, tray_record> table;
  return table;
}

// Stops at the first null or at `capacity`, so a tip that fills szTip without a terminator is
// still read within bounds.
std::wstring bounded_text(const wchar_t* text, std::size_t capacity) {
  std::size_t length = 0;
  while (length < capacity && text[length]) ++length;
  return {text, length};
}

// Only fields whose NIF_ flag is set change, so NIM_MODIFY keeps the rest as they were.
void take_fields(tray_record& record, const NOTIFYICONDATAW& data) {
  if (data.uFlags & NIF_MESSAGE) record.callback_message = data.uCallbackMessage;
  if (data.uFlags & NIF_ICON) record.icon = data.hIcon;
  if (data.uFlags & NIF_TIP) record.tip = bounded_text(data.szTip, std::size(data.szTip));
}

bool notify_icon(DWORD message, const NOTIFYICONDATAW& data) {
  const tray_key key{data.hWnd, data.uID};
  auto& table = icons();
  const auto it = table.find(key);
  switch (message) {
    case NIM_ADD: {
      // Adding fails for a key already present or for a window that is not local.
      if (it != table.end() || !win::detail::is_local_window(data.hWnd)) return false;
      tray_record record;
      take_fields(record, data);
      table.emplace(key, record);
      host().show(key, record.icon, record.tip);
      return true;
    }
    case NIM_MODIFY:
      if (it == table.end()) return false;
      take_fields(it->second, data);
      host().show(key, it->second.icon, it->second.tip);
      return true;
    case NIM_DELETE:
      if (it == table.end()) return false;
      // The host is told before the entry is erased, while the key still names it.
      host().remove(key);
      table.erase(it);
      return true;
    default:
      return false;
  }
}

}  // namespace

// Used when a window goes: each of its icons leaves the host and the table.
void drop_tray_icons_of(HWND window) {
  std::erase_if(icons(), [window](const auto& entry) {
    if (entry.first.window != window) return false;
    host().remove(entry.first);
    return true;
  });
}

// Icons are removed from the old host before the pointer changes and are then shown on the new
// one. Passing null falls back to the headless host.
void set_tray_host(tray_host* new_host) {
  for (const auto& [key, record] : icons()) host().remove(key);
  installed_host = new_host ? new_host : &headless;
  for (const auto& [key, record] : icons()) host().show(key, record.icon, record.tip);
}

}  // namespace win::detail

using namespace win::detail;

BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data) {
  // A null `data` fails at once. Otherwise `message` runs through notify_icon on the GUI thread,
  // and unknown messages give FALSE.
  if (!data) return FALSE;
  bool done = false;
  win::run_on_gui_thread([&] { done = notify_icon(message, *data); });
  return done ? TRUE : FALSE;
}

namespace win {

std::optional<tray_icon_state> tray_icon(HWND window, UINT id) {
  std::optional<tray_icon_state> state;
  run_on_gui_thread([&] {
    const tray_key key{window, id};
    const auto it = icons().find(key);
    if (it == icons().end()) return;
    // Empty when the key is unknown. `embedded` is asked of the current host.
    state = tray_icon_state{it->second.icon, it->second.tip, it->second.callback_message,
                            host().embedded(key)};
  });
  return state;
}

unsigned long tray_icon_x_window(HWND window, UINT id) {
  unsigned long x_window = 0;
  run_on_gui_thread([&] {
    const tray_key key{window, id};
    // Stays 0 for an unknown key.
    if (icons().contains(key)) x_window = host().x_window(key);
  });
  return x_window;
}

void tray_icon_clicked(HWND window, UINT id, UINT mouse_message) {
  run_on_gui_thread([&] {
    const auto it = icons().find({window, id});
    // Nothing is posted for an unknown key or an icon without a callback message. Otherwise the id
    // goes in wParam and the mouse message in lParam.
    if (it == icons().end() || !it->second.callback_message) return;
    PostMessageW(window, it->second.callback_message, id, static_cast<LPARAM>(mouse_message));
  });
}

void tray_manager_started() {
  // If registration returns 0, the icons are still dropped, but nothing is posted.
  const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  run_on_gui_thread([taskbar_created] {
    for (const auto& [key, record] : icons()) host().remove(key);
    icons().clear();
    if (!taskbar_created) return;
    for (HWND window : all_windows()) {
      // Posted to every window for which GetAncestor with GA_PARENT gives null, i.e. windows with
      // no parent.
      if (!GetAncestor(window, GA_PARENT)) PostMessageW(window, taskbar_created, 0, 0);
    }
  });
}

}  // namespace win
