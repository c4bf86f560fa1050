#pragma once
// What the window table tells the backend that shows windows (GTK), and the window state it
// may read. Calls arrive on the GUI thread with no lock held.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/monitors.h"
#include "platform/win/types.h"

namespace win::detail {

class window_presenter {
 public:
  virtual ~window_presenter() = default;
  virtual void visibility_changed(HWND window) = 0;  // own flag or minimised/maximised state
  virtual void geometry_changed(HWND window) = 0;
  virtual void text_changed(HWND window) = 0;
  virtual void z_order_changed(HWND window) = 0;
  virtual void style_changed(HWND window) = 0;
  virtual void parent_changed(HWND window) = 0;
  virtual void activated(HWND window) = 0;
  virtual void destroyed(HWND window) = 0;  // after WM_NCDESTROY, before the handle dies
  // layered_frame_of has a new picture; `area` (window coordinates) is the part that changed.
  virtual void layered_frame_changed(HWND window, const RECT& area) = 0;
  virtual void cursor_changed(HWND window) = 0;         // cursor_of changed
  virtual void icon_changed(HWND window) = 0;           // WM_SETICON
  virtual void region_changed(HWND window) = 0;         // window_region_of changed
  virtual void layered_attributes_changed(HWND window) = 0;  // SetLayeredWindowAttributes
  virtual void canvas_changed(HWND window) = 0;         // window_canvas_of has new drawing
  virtual void capture_changed(HWND window) = 0;        // GetCapture is now `window` (or null)
};

// Null: windows exist only in the table (headless).
void set_window_presenter(window_presenter* presenter);

// Calls `notify` with the presenter, when there is one (no lock held). GUI thread.
void tell_presenter(const std::function<void(window_presenter&)>& notify);
// As tell_presenter from any thread: later, on the GUI thread, when called from another.
void tell_presenter_soon(std::function<void(window_presenter&)> notify);

struct window_state {
  std::wstring class_name;
  std::wstring title;
  HWND parent = nullptr;
  HWND owner = nullptr;
  DWORD style = 0;
  DWORD ex_style = 0;
  RECT rect;  // in the parent's client coordinates (screen for top-level windows)
  HICON small_icon = nullptr;  // WM_SETICON
  HICON big_icon = nullptr;
  bool off_taskbar = false;  // ITaskbarList::DeleteTab
  bool on_desktop = false;   // win::attach_to_desktop
  bool in_desktop_coordinates = false;  // rect measured as monitor_source.h's desktop points
  std::optional<SIZE> max_size;  // lowered by WM_GETMINMAXINFO
};
std::optional<window_state> state_of(HWND window);

// Records a change made by the user through the window manager (moved, resized, state) and
// sends WM_MOVE / WM_SIZE as needed; top-level windows only.
void record_user_geometry(HWND window, const RECT& rect);

// The top-level windows' places in the table. GUI thread.
std::vector<std::pair<HWND, RECT>> top_level_places();

// The display's monitors changed from `before` to `after` (the display's coordinates): every
// top-level window's place in the table follows at once, measured anew from the primary's (or the
// desktop's) corner, and the windows a change leaves off the monitors move onto them
// (monitor_source.h's place_after_monitor_change), from their `places_before` (top_level_places
// before the change; a window the window manager moved meanwhile goes back from there, one not
// listed goes from where it is). An owned window lying on its owner (the size grip at its corner)
// moves with its owner, never on its own, and one kept off the display shows again when a monitor shows it (gtk_windows.cpp's kept_off_display).
// Windows that moved hear WM_WINDOWPOSCHANGED, WM_MOVE and WM_SIZE as needed, after all of them have
// their new places. GUI thread.
void follow_monitor_change(const std::vector<monitor_record>& before, const std::vector<monitor_record>& after,
                           const std::vector<std::pair<HWND, RECT>>& places_before);

// The window manager minimised, maximised or restored a top-level window: the table follows and
// the window hears WM_SIZE. A maximise of a window the table holds restored is asked of the
// window as WM_SYSCOMMAND SC_MAXIMIZE; when the window does not maximise, the presenter is told
// to show it as the table holds it.
void record_user_show_state(HWND window, bool iconic, bool zoomed);

// The window manager activated `window`'s top-level window, or (null) a window of another
// program.
void record_foreground(HWND window);

// The window system's keyboard focus arrived at the top-level window `window`, or (null) left
// this program's windows: the focus moves there as SetFocus moves it, unless it already is in
// that window.
void record_focus(HWND window);

// Keeps the window off the taskbar and the pager; false when it does not exist.
bool remove_taskbar_tab(HWND window);
// Marks the window as the desktop's (kept below, sticky, off taskbar and pager), with its place
// in the desktop's coordinates from then on when `desktop_coordinates`.
bool place_on_desktop(HWND window, bool desktop_coordinates);

}  // namespace win::detail
