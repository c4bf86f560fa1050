// Off-screen page windows: a layered pop-up window per windowless browser that shows the
// browser's frames with their own alpha and turns the window's mouse, key and focus messages
// into the browser's input events.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cpp_lib/framework/cef/event_handler.h"
#include "cpp_lib/framework/cef/render_handler_delegate.h"
#include "platform/win/gdi.h"

namespace zorvik::cef {

class web_t;

// The picture an off-screen window shows: a bitmap kept while frames keep their size, into which
// only the damaged rectangles of each frame are copied before the window takes them.
class osr_frame_buffer {
 public:
  osr_frame_buffer() = default;
  osr_frame_buffer(const osr_frame_buffer&) = delete;
  osr_frame_buffer& operator=(const osr_frame_buffer&) = delete;
  ~osr_frame_buffer() { release(); }

  // Shows the frame's damaged rectangles in the window; the whole frame after a size change or
  // a frame that was not shown.
  void show(HWND window, const void* frame, int width, int height, const std::vector<CefRect>& dirty);
  // A frame was not shown: the next one is shown whole.
  void skip() { stale = true; }
  // Lets go of the bitmap; the next frame makes a new one.
  void release();
  // The bitmap frames are copied into; null before the first frame.
  HBITMAP bitmap() const { return bitmap_; }

 private:
  void make(int width, int height);
  void copy(const void* frame, const RECT& area);

  HDC dc = nullptr;
  HGDIOBJ previous = nullptr;
  HBITMAP bitmap_ = nullptr;
  std::uint8_t* bits = nullptr;
  int width = 0;
  int height = 0;
  bool stale = true;
};

// The window's state is used on the GUI thread, where its messages and the drawing calls run.
class OsrWindow : public render_handler_delegate {
 public:
  OsrWindow(bool drag_enabled, const RECT& drag_zone);

  // Shows a frame of the view over the whole window; frames of pop-up widgets (a <select>
  // drop-down) are not drawn. A hidden window's browser is told so and paints nothing; it
  // paints the whole view again when the window is shown.
  void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type, const std::vector<CefRect>& dirty,
               const void* buffer, int width, int height) override;

  // Frames are shown only while true (false while the display has 16 bits per pixel).
  bool paint_enabled = true;
  // Hidden by the switch to 16 bits per pixel: the switch back shows it again.
  bool hidden_for_display = false;
  // The non-client hit test answers with the drag zone.
  bool drag_enabled;
  // F5 reloads the page.
  bool f5_enabled = false;
  // Client coordinates; a press inside it drags the window.
  RECT drag_zone;

  // What the window shows; let go of while the window is hidden.
  osr_frame_buffer frame_buffer;

  // The event handler that hands this window its drawing calls; it lets go of the window, and
  // the window of it, when the window is destroyed.
  CefRefPtr<event_handler_t> handler;
};

// Every off-screen window by its handle, and the window class "OSRWindow". One lock guards the
// table and the window being created; it is never held while a window or the engine is called.
class osr_window_registry_t {
 public:
  // The registry; the first call registers the window class.
  static osr_window_registry_t& instance();

  // The window registered under the handle; empty when none.
  CefRefPtr<OsrWindow> find(HWND window);
  // Lets F5 reload the page of a registered window; nothing for other handles.
  void set_enable_f5(HWND window, bool enabled);

  // The window create_osr_window is creating at this moment; empty otherwise.
  CefRefPtr<OsrWindow> creating_osr_window();
  void set_creating_osr_window(CefRefPtr<OsrWindow> window);
  // At WM_CREATE: registers the window being created under its new handle.
  void file_creating_osr_window(HWND handle);
  // At WM_DESTROY: the window is no longer registered; returns it (empty when it was not).
  CefRefPtr<OsrWindow> remove(HWND handle);

  const HINSTANCE module;

 private:
  osr_window_registry_t();

  std::mutex mutex;
  std::map<HWND, CefRefPtr<OsrWindow>> windows;
  CefRefPtr<OsrWindow> creating;
};

// While true, moves and resizes of every off-screen window keep its position and size.
inline std::atomic<bool> freeze_moves{false};

// Shows the premultiplied 32-bit bitmap as the layered window's picture, at the window's size.
void show_layered_bitmap(HWND window, HBITMAP bitmap);

// Whether an off-screen window is visible from its creation on (it shows nothing until its
// first frame is painted) or created hidden, for a page that is shown only later.
enum class osr_visibility { shown, hidden };

// Creates a layered pop-up window at rect (screen coordinates) and asks the shell for a
// windowless browser drawing into it; the browser is filed under name once it exists. Runs on
// the GUI thread (waits for it when called elsewhere). The window, or null when the window or
// the browser request failed (the window is then destroyed).
HWND create_osr_window(web_t& shell, const RECT& rect, const std::string& name, std::function<void()> on_created,
                       const std::string& url, bool drag_enabled, bool show_in_taskbar, bool show_when_created,
                       const RECT& drag_zone, osr_visibility visibility = osr_visibility::shown);

// Creation callback of an off-screen window's browser: attaches the browser to the window,
// lets its cursor changes through, tells it when the window is hidden, calls on_created, shows
// the window when asked, and returns the name to file the browser under.
struct osr_created_fn {
  HWND window;
  std::string name;
  std::function<void()> on_created;
  bool show_when_created;

  std::string operator()(CefBrowser* browser) const;
};

// EVENTFLAG_* of a mouse message's wParam and the Alt, Num Lock and Caps Lock keys.
uint32_t get_cef_mouse_modifiers(WPARAM wparam);
// EVENTFLAG_* of a key message: Shift, Control, Alt, the lock keys, and key pad, left or right
// for the key itself.
uint32_t get_cef_keyboard_modifiers(WPARAM wparam, LPARAM lparam);

}  // namespace zorvik::cef
