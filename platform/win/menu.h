#pragma once
// Menus loaded from the resource table (resources.h) and shown as pop-up menus. On the gtk
// backend TrackPopupMenu shows a GtkMenu at the given point and runs a nested main loop until
// an item is chosen (click, or arrow keys and Return) or the menu is dismissed (Escape, a
// click outside); windows keep getting their messages meanwhile. Thread-safe; the menu itself
// runs on the GUI thread.
#include <functional>
#include <vector>

#include "platform/win/resources.h"
#include "platform/win/types.h"

constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_BYPOSITION = 0x0400;

constexpr UINT TPM_LEFTBUTTON = 0x0000;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_RETURNCMD = 0x0100;

// The menu resource's bar: its first item (GetSubMenu 0) is the pop-up. Null
// (ERROR_RESOURCE_NAME_NOT_FOUND) when the table has no such menu. The module is not read.
HMENU LoadMenuW(HINSTANCE module, LPCWSTR name);
// The pop-up at `position` of the menu; null when there is none. It belongs to the menu.
HMENU GetSubMenu(HMENU menu, int position);
// Removes an item by command (MF_BYCOMMAND, searching pop-ups too) or by position.
BOOL DeleteMenu(HMENU menu, UINT item, UINT flags);
// Destroys the menu and its pop-ups.
BOOL DestroyMenu(HMENU menu);
// Shows the pop-up at (x, y) in screen coordinates. With TPM_RETURNCMD returns the chosen
// command, 0 when dismissed; otherwise posts WM_COMMAND with the command to `owner` and returns
// whether an item was chosen. FALSE for a menu that does not exist or has no items.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner,
                    const RECT* rect);

namespace win {

// Headless backend: what the next pop-up menus answer (tests). `chooser` sees the items
// offered and returns the chosen command (0: dismissed); without one every menu is dismissed.
using menu_chooser = std::function<UINT(const std::vector<menu_item>& offered)>;
void set_headless_menu_chooser(menu_chooser chooser);

}  // namespace win
