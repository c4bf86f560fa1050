#pragma once
// Pieces of the hidden main window that both programs carry: the named blocks a second start
// reads, the screen-size reply, showing a page window, and the end of the quit paths.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "cpp_lib/framework/cef/page_bounds.h"
#include "cpp_lib/framework/logger.h"
#include "platform/win/types.h"

namespace zorvik {

// Posted by a main window to itself when it is created: its tray icon is added on the GUI loop,
// after the main page has been requested.
constexpr UINT WM_ADD_TRAY_ICON = 2033;

// A named 4096-byte page-file mapping whose first four bytes hold a value (little-endian) and
// the rest zeros; a second start of the program reads the window handle published there.
class handle_block_t {
 public:
  handle_block_t() = default;
  handle_block_t(const handle_block_t&) = delete;
  handle_block_t& operator=(const handle_block_t&) = delete;
  ~handle_block_t() { release(); }

  // Replaces the block by the mapping `name` holding value. A mapping that cannot be made
  // leaves the handle null; a view that cannot be mapped leaves the view null.
  void map_file(std::uint32_t value, const std::wstring& name);
  // Closes the mapping and unmaps its view (each only when set).
  void release();

  HANDLE handle() const { return handle_; }
  LPVOID view() const { return view_; }

 private:
  HANDLE handle_ = nullptr;
  LPVOID view_ = nullptr;
};

// The 32-bit number of a window handle as the blocks hold it.
std::uint32_t handle_value(HWND window);

// The primary monitor's work area.
RECT primary_work_area();
// The window a page asks for at a named location of the primary work area, `width` x `height`:
// "right_bottom", "right_top", "left_bottom", "left_top" or "center_bottom"; any other name
// centres it. "right_top" and "left_bottom" measure from the work area's width and height, not
// from its right and bottom edges; halves round toward zero.
cef::asked_rect_t page_location_rect(const std::string& location, std::int64_t width, std::int64_t height);
// get_sys_resolution_ratio's reply: the work area's size {w, h}.
std::string sys_resolution_ratio_reply();

// Messages carrying addresses are taken only from within the process: false, with a warning
// line, for one another process sent. `log` is a peer log (logger::make_peer_log_callback): any
// process of the user can send at will.
bool sent_from_this_process(const logger::log_callback_t& log, UINT message);
// A line (info) naming the process that sent or posted the message being handled, when another
// process did: "message N from process PID." (or "from another process." when the socket could
// not tell).
void log_other_sender(const logger::log_callback_t& log, UINT message);

// The first steps of show_visible, with their log lines (debug): nothing for a null window,
// SW_RESTORE for a minimised one, SW_SHOW otherwise. False for a null window.
bool restore_or_show(const logger::log_callback_t& log, HWND window);

// Shows the first pop-up of the menu resource `menu_id` at the cursor, `owner` brought to the
// foreground first; `adjust` may take items out before. The chosen command, 0 when none.
UINT track_tray_menu(HWND owner, WORD menu_id, const std::function<void(HMENU popup)>& adjust = {});
// Removes the owner's tray icon `id` (a record of its own: callable off the GUI thread).
void remove_tray_icon(HWND owner, UINT id, HICON icon);

// Ends the other copies of the program: this account's processes running its executable file
// (sys_util::end_own_processes_running), waited for once.
void end_other_copies();
// What a quit path does before the process ends itself: every log sink flushed, the program's
// named objects (shared memory, lock files) released, its message socket closed and removed.
void prepare_own_end();

// How long a quit may take before the process ends whatever it waits on (win::bound_quits): a
// quit signal's, which closes the windows and stops the services in order, and the program's own
// quit (a page call, the tray menu, another copy), which ends the process itself.
inline constexpr std::chrono::seconds signal_quit_bound{20};
inline constexpr std::chrono::seconds own_quit_bound{5};
// Bounds every quit from now on (main, first of all). A quit cut short still does what
// prepare_own_end does, and ends the engine's processes.
void bound_every_quit();
// The program's own quit begins: the process ends within own_quit_bound, with status 0.
void begin_own_quit();
// Ends this process with `status` at once, the engine's processes first: none outlives it.
[[noreturn]] void end_own_process_now(int status);

}  // namespace zorvik
