// The main window's hotkeys: system hotkeys by id, and the keyboard hook's watched keys.
#include "app_olvane/main_frame.h"

#include "app_olvane/olvane_app.h"
#include "app_olvane/page_api/hotkeys.h"
#include "cpp_lib/framework/sys_util_system.h"
#include "platform/win/hotkeys.h"

namespace {

// The window whose table the keyboard hook serves (one per process).
CMainFrame* hooked_frame = nullptr;

}  // namespace

void CMainFrame::install_keyboard_hook() {
  // A global low-level hook (thread 0, no module). Only a successful install makes this window the
  // one that the static proc serves.
  keyboard_hook_ = SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_hook_proc, nullptr, 0);
  if (keyboard_hook_) hooked_frame = this;
}

void CMainFrame::remove_keyboard_hook() {
  if (!keyboard_hook_) return;
  UnhookWindowsHookEx(keyboard_hook_);
  // The pointer is cleared only when it still names this window, so another frame's hook keeps
  // working.
  if (hooked_frame == this) hooked_frame = nullptr;
}

void CMainFrame::push_hotkey_oper(const std::string& text) {
  Json::Value data;
  data["oper"] = text;
  data["type"] = "hotkeys";
  push_to_main_page(data);
}

LRESULT CMainFrame::on_register_hotkey(WPARAM wparam, LPARAM) {
  // wParam is a pointer that holds only inside this process, so the sender is checked before it is
  // read.
  if (!zorvik::sent_from_this_process(other_process_log_, zorvik::WM_DESK_REGISTER_HOTKEY)) return 0;
  const auto* request = reinterpret_cast<const zorvik::hotkey_request_t*>(wparam);
  if (!request) return 0;
  // Ids start at 1001 and advance only on success, so a failed registration leaves its id for the
  // next one.
  if (!RegisterHotKey(m_hWnd, next_hotkey_id_, static_cast<UINT>(request->modifiers),
                      static_cast<UINT>(request->vk))) {
    logger::log_format(log(), logger::level_t::warning, "register hotkey %s failed.", request->oper);
    return 0;
  }
  logger::log_format(log(), logger::level_t::info, "register hotkey %s success.", request->oper);
  m_hotkeys.set(next_hotkey_id_++, request->oper);
  return 0;
}

LRESULT CMainFrame::on_hotkey(WPARAM wparam, LPARAM) {
  // An id that was never registered is ignored.
  if (const auto text = m_hotkeys.find(static_cast<int>(wparam))) push_hotkey_oper(*text);
  return 0;
}

LRESULT CMainFrame::OnRegisterHotKeyEx(WPARAM wparam, LPARAM) {
  if (!zorvik::sent_from_this_process(other_process_log_, zorvik::WM_REGISTER_HOTKEY_EX)) return 0;
  const auto* request = reinterpret_cast<const zorvik::hotkey_request_t*>(wparam);
  if (!request) return 0;
  // oper must hold exactly two comma-separated texts. They become the entry's last two fields, in
  // that order.
  const auto texts = sys_util::split(request->oper, ',');
  if (texts.size() != 2) {
    logger::log_format(log(), logger::level_t::error, "OnRegisterHotKeyEx parameter error.");
    return 0;
  }
  const key_hook_entry_t entry{static_cast<UINT>(request->modifiers), static_cast<UINT>(request->vk), texts[0],
                               texts[1]};
  // 1 tells the sender the table took the entry.
  return key_hook_table_.add_key_hook_entry(entry) ? 1 : 0;
}

LRESULT CMainFrame::keyboard_hook_proc(int code, WPARAM message, LPARAM data) {
  if (code == HC_ACTION && hooked_frame) {
    const auto& key = *reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
    // The table decides from the key message and virtual-key code whether a push is due.
    if (const auto push = hooked_frame->key_hook_table_.on_key_event(static_cast<UINT>(message), key.vkCode)) {
      hooked_frame->push_hotkey_oper(push->text);
      logger::log_format(hooked_frame->log(), logger::level_t::info,
                         push->key_down ? "config.onKeyDown %s." : "config.onKeyUp %s.", push->text);
    }
  }
  // The hook always chains on, so other hooks still see every key.
  return CallNextHookEx(hooked_frame ? hooked_frame->keyboard_hook_ : nullptr, code, message, data);
}
