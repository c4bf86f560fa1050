/*
 * Keeps menus as entry lists in one mutex-guarded table, keyed by handles counted up from 1.
 * LoadMenuW builds two lists: a bar whose single entry opens a pop-up that holds the resource's
 * items. TrackPopupMenu hands the pop-up's own command entries to the installed runner on the GUI
 * thread; the headless runner asks a test chooser. The chosen command is then returned or posted
 * as WM_COMMAND.
 */
#include "platform/win/menu.h"

#include <map>
#include <mutex>

#include "platform/win/detail/menu_runner.h"
#include "platform/win/detail/resource_table.h"
#include "platform/win/gui_thread.h"
#include "platform/win/core/last_error.h"
#include "platform/win/messages.h"

namespace win::detail {
namespace {

struct menu_entry {
  UINT command = 0;
  std::wstring text;
  HMENU popup = nullptr;  // an entry that opens a pop-up
};

struct menu_table {
  std::mutex mutex;
  std::map<HMENU, std::vector<menu_entry>> menus;
  // Starts at 1, so a null HMENU is never a key, and destroy or find of a null pop-up finds
  // nothing.
  std::uintptr_t next_handle = 1;

  HMENU add(std::vector<menu_entry> entries) {
    const auto handle = reinterpret_cast<HMENU>(next_handle++);
    menus.emplace(handle, std::move(entries));
    return handle;
  }
  std::vector<menu_entry>* find(HMENU menu) {
    const auto it = menus.find(menu);
    return it == menus.end() ? nullptr : &it->second;
  }
  void destroy(HMENU menu) {
    const auto it = menus.find(menu);
    if (it == menus.end()) return;
    // The entries are moved out and the node erased before recursing, so the recursion never works
    // on a node that is being removed.
    const std::vector<menu_entry> entries = std::move(it->second);
    menus.erase(it);
    for (const auto& entry : entries) destroy(entry.popup);
  }
  // Removes the entry of `command` from the menu or one of its pop-ups.
  bool delete_command(HMENU menu, UINT command) {
    auto* entries = find(menu);
    if (!entries) return false;
    for (auto it = entries->begin(); it != entries->end(); ++it) {
      // Depth-first: the first command entry that matches is removed, even if the command appears
      // more than once. Entries that open a pop-up are never matched by command.
      if (!it->popup && it->command == command) {
        entries->erase(it);
        return true;
      }
      if (it->popup && delete_command(it->popup, command)) return true;
    }
    return false;
  }
};

menu_table& table() {
  static menu_table instance;
  return instance;
}

class headless_menu_runner final : public menu_runner {
 public:
  UINT run(const std::vector<menu_item>& items, POINT, HWND) override {
    std::lock_guard lock(mutex_);
    // With no chooser, every menu is dismissed (0).
    return chooser_ ? chooser_(items) : 0;
  }
  void set_chooser(menu_chooser chooser) {
    std::lock_guard lock(mutex_);
    chooser_ = std::move(chooser);
  }

 private:
  std::mutex mutex_;
  menu_chooser chooser_;
};

headless_menu_runner headless;
menu_runner* installed_runner = &headless;  // GUI thread only

// The items a pop-up offers (entries that open pop-ups of their own are not offered).
std::vector<menu_item> offered_items(HMENU menu) {
  // The items are copied out under the lock, so the runner works on its own list and the table is
  // not locked while the menu is shown.
  std::lock_guard lock(table().mutex);
  std::vector<menu_item> items;
  if (const auto* entries = table().find(menu)) {
    for (const auto& entry : *entries) {
      if (!entry.popup) items.push_back({entry.command, entry.text});
    }
  }
  return items;
}

}  // namespace

void set_menu_runner(menu_runner* runner) { installed_runner = runner ? runner : &headless; }

}  // namespace win::detail

using namespace win::detail;

HMENU LoadMenuW(HINSTANCE, LPCWSTR name) {
  const auto resource = find_menu_resource(name);
  if (!resource) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  std::vector<menu_entry> items;
  for (const auto& item : resource->items) items.push_back({item.command, item.text, nullptr});
  auto& t = table();
  std::lock_guard lock(t.mutex);
  // The pop-up gets the lower handle and the bar the next one; on the first load the pop-up is 1
  // and the bar is 2.
  const HMENU popup = t.add(std::move(items));
  return t.add({menu_entry{0, resource->popup_text, popup}});
}

HMENU GetSubMenu(HMENU menu, int position) {
  std::lock_guard lock(table().mutex);
  const auto* entries = table().find(menu);
  // A negative or out-of-range position gives null, and so does an entry that opens no pop-up.
  if (!entries || position < 0 || static_cast<std::size_t>(position) >= entries->size()) {
    return nullptr;
  }
  return (*entries)[static_cast<std::size_t>(position)].popup;
}

BOOL DeleteMenu(HMENU menu, UINT item, UINT flags) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  // Without MF_BYPOSITION, `item` is a command. When removing by position, the removed entry's
  // pop-up is destroyed with it.
  if (!(flags & MF_BYPOSITION)) return t.delete_command(menu, item) ? TRUE : FALSE;
  auto* entries = t.find(menu);
  if (!entries || item >= entries->size()) return FALSE;
  const HMENU popup = (*entries)[item].popup;
  entries->erase(entries->begin() + item);
  t.destroy(popup);
  return TRUE;
}

BOOL DestroyMenu(HMENU menu) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  if (!t.find(menu)) return FALSE;
  t.destroy(menu);
  return TRUE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  const std::vector<win::menu_item> items = offered_items(menu);
  // Also covers an unknown handle, and a bar from LoadMenuW, whose only entry opens a pop-up and
  // so offers nothing.
  if (items.empty()) return FALSE;
  UINT chosen = 0;
  // `chosen` stays 0 unless the runner ran and chose an item.
  win::run_on_gui_thread([&] { chosen = installed_runner->run(items, POINT{x, y}, owner); });
  // With TPM_RETURNCMD the command itself is the result, so 0 means dismissed, and nothing is
  // posted.
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  // Posted with wParam set to the command and lParam set to 0.
  if (chosen) PostMessageW(owner, WM_COMMAND, chosen, 0);
  return chosen ? TRUE : FALSE;
}

namespace win {

void set_headless_menu_chooser(menu_chooser chooser) { headless.set_chooser(std::move(chooser)); }

}  // namespace win
