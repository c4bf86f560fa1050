/*
 * Presents off-screen browsers on Windows as layered popup windows whose pixels come from the
 * browser's paint calls. create_osr_window runs on the GUI thread and parks a new OsrWindow as the
 * registry's creating window. The window procedure files it under its handle at WM_CREATE, and
 * osr_created_fn attaches the browser once it is reported. For each message the procedure looks up
 * the window and its host and turns keyboard, mouse, focus, size and visibility messages into host
 * calls. OnPaint copies dirty rectangles into the DIB section held by osr_frame_buffer and
 * presents it with UpdateLayeredWindowIndirect, while WM_DESTROY closes the browser, unfiles the
 * window and removes it from the handler's render delegates.
 */
#include "cpp_lib/framework/cef/osr_window.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "cpp_lib/framework/cef/web.h"
#include "cpp_lib/framework/cef/web_impl.h"
#include "cpp_lib/framework/wrapping_math.h"
#include "platform/win/cursor.h"
#include "platform/win/core/debug_output.h"
#include "platform/win/gdi.h"
#include "platform/win/gui_thread.h"
#include "platform/win/input.h"
#include "platform/win/messages.h"
#include "platform/win/window.h"

namespace zorvik::cef {

namespace {

// Registered once by the registry constructor, and also used as the title of windows kept off the
// taskbar.
const wchar_t osr_window_class[] = L"OSRWindow";
// A WM_COMMAND whose low word equals this makes the window destroy itself.
constexpr WORD destroy_command = 105;

// The high bit of GetKeyState means the key was down as of the message being handled; the low bit
// is the toggle state used for the lock keys.
bool is_down(int key) { return (GetKeyState(key) & 0x8000) != 0; }
bool is_toggled(int key) { return (GetKeyState(key) & 1) != 0; }

// Num Lock and Caps Lock flags, shared by the mouse and keyboard modifier builders.
uint32_t lock_key_modifiers() {
  uint32_t modifiers = 0;
  if (is_toggled(VK_NUMLOCK)) modifiers |= EVENTFLAG_NUM_LOCK_ON;
  if (is_toggled(VK_CAPITAL)) modifiers |= EVENTFLAG_CAPS_LOCK_ON;
  return modifiers;
}

// EVENTFLAG_IS_LEFT or EVENTFLAG_IS_RIGHT by which of the two keys is down.
uint32_t side_of(int left_key, int right_key) {
  // Left is checked first, so with both Shift keys held the event gets EVENTFLAG_IS_LEFT.
  if (is_down(left_key)) return EVENTFLAG_IS_LEFT;
  if (is_down(right_key)) return EVENTFLAG_IS_RIGHT;
  return 0;
}

// What the key itself adds: key pad, left or right.
uint32_t key_position_modifiers(WPARAM key, bool extended) {
  // The extended bit means opposite things here: for Enter it marks the keypad Enter, while for
  // the navigation keys it marks the dedicated cluster, so Home sent from keypad 7 with Num Lock
  // off (not extended) gets EVENTFLAG_IS_KEY_PAD.
  switch (key) {
    case VK_RETURN:
      return extended ? EVENTFLAG_IS_KEY_PAD : EVENTFLAG_NONE;
    case VK_INSERT: case VK_DELETE: case VK_HOME: case VK_END: case VK_PRIOR: case VK_NEXT:
    case VK_UP: case VK_DOWN: case VK_LEFT: case VK_RIGHT:
      return extended ? EVENTFLAG_NONE : EVENTFLAG_IS_KEY_PAD;
    case VK_NUMLOCK: case VK_MULTIPLY: case VK_ADD: case VK_SUBTRACT: case VK_DECIMAL: case VK_DIVIDE:
    case VK_CLEAR:
      return EVENTFLAG_IS_KEY_PAD;
    case VK_SHIFT:
      return side_of(VK_LSHIFT, VK_RSHIFT);
    case VK_CONTROL:
      return side_of(VK_LCONTROL, VK_RCONTROL);
    case VK_MENU:
      return side_of(VK_LMENU, VK_RMENU);
    case VK_LWIN:
      return EVENTFLAG_IS_LEFT;
    case VK_RWIN:
      return EVENTFLAG_IS_RIGHT;
    default:
      // Example: VK_NUMPAD5 (0x65) lies in the range and is a keypad key; the main-row '5' (0x35)
      // gets no flag.
      return key >= VK_NUMPAD0 && key <= VK_NUMPAD9 ? EVENTFLAG_IS_KEY_PAD : EVENTFLAG_NONE;
  }
}

// Everything a message needs: the window object (empty for an unregistered handle) and the
// host of its browser (empty while no browser is attached).
struct target_t {
  HWND handle;
  CefRefPtr<OsrWindow> window;
  // Set only when the window is found, and taken fresh for each message.
  CefRefPtr<CefBrowserHost> host;
};

// GET_X_LPARAM and GET_Y_LPARAM keep the sign of the packed 16-bit coordinates, so a captured
// pointer left of the window gives a negative x.
CefMouseEvent mouse_event_at(LPARAM point, uint32_t modifiers) {
  return CefMouseEvent{GET_X_LPARAM(point), GET_Y_LPARAM(point), modifiers};
}

// The handler is moved out on destroy, so it is checked before use; only the exact text "on" turns
// debugging on.
bool debug_on(const target_t& target) { return target.window->handler && target.window->handler->debug == "on"; }

// WM_CREATE arrives inside CreateWindowExW, before it returns, so the object parked as creating is
// filed here and every later message finds it.
void on_create(HWND handle) {
  SetWindowLongW(handle, GWL_EXSTYLE, GetWindowLongW(handle, GWL_EXSTYLE) | static_cast<LONG>(WS_EX_LAYERED));
  osr_window_registry_t::instance().file_creating_osr_window(handle);
  OutputDebugStringA("new wm_create.\n");
}

// Frames are large blocks that the allocator keeps once freed; when a window stops painting or
// goes, what is free is handed back to the system (after the window's own picture is dropped).
void give_back_freed_frames() {
  win::post_to_gui_thread([] { malloc_trim(0); });
}

// The smallest rectangle holding both.
RECT bounds_of(const RECT& a, const RECT& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Closes the browser and lets go of everything that pointed at the window, so that drawing
// calls and lookups reach live windows only.
void on_destroy(const target_t& target) {
  // Clearing browser stops F5 from reloading a browser that is already closing.
  if (target.host) {
    target.host->CloseBrowser(true);
    target.window->browser = nullptr;
  }
  // After this, later messages for the handle (WM_NCDESTROY among them) get default processing
  // only.
  osr_window_registry_t::instance().remove(target.handle);
  // Moving the handler out leaves window->handler empty, so debug_on sees null from now on and the
  // reference goes when this local does.
  CefRefPtr<event_handler_t> handler = std::move(target.window->handler);
  if (handler) handler->remove_render_delegate(target.window.get());
  target.window->frame_buffer.release();
  give_back_freed_frames();
  OutputDebugStringA("destroy.\n");
}

// Any other change of the display (monitors added, removed, laid out anew) leaves a window hidden
// by its page hidden.
void on_display_change(const target_t& target, WPARAM bits_per_pixel) {
  // The wparam of WM_DISPLAYCHANGE is the new colour depth; hidden_for_display records only
  // windows that were visible, so a later change shows just those again.
  if (bits_per_pixel == 16) {
    target.window->paint_enabled = false;
    if (IsWindowVisible(target.handle)) target.window->hidden_for_display = true;
    ShowWindow(target.handle, SW_HIDE);
  } else {
    target.window->paint_enabled = true;
    // exchange reads and clears the flag in one step, so repeated non-16-bit changes show the
    // window only once.
    if (std::exchange(target.window->hidden_for_display, false)) {
      ShowWindow(target.handle, SW_SHOWNORMAL);
      UpdateWindow(target.handle);
    }
  }
  OutputDebugStringA("display changed\n");
}

// HTCAPTION inside the drag zone (bounds excluded), HTCLIENT elsewhere. A zone without width
// drags everywhere above its bottom.
LRESULT drag_hit_test(const target_t& target, LPARAM screen_point) {
  // Hit-test points come in screen coordinates. Example: with zone {10,0,200,40}, client point
  // (10,20) lies on the excluded left edge and gives HTCLIENT, while (11,20) gives HTCAPTION; with
  // zone {0,0,0,40} any point with y below 40 drags.
  POINT point{GET_X_LPARAM(screen_point), GET_Y_LPARAM(screen_point)};
  ScreenToClient(target.handle, &point);
  const RECT& zone = target.window->drag_zone;
  if (zone.right - zone.left <= 0) return point.y < zone.bottom ? HTCAPTION : HTCLIENT;
  if (zone.left < point.x && point.x < zone.right && zone.top < point.y && point.y < zone.bottom) {
    // A caption hit sends no click to the page, so the browser gets focus here instead.
    if (target.host) target.host->SendFocusEvent(true);
    return HTCAPTION;
  }
  return HTCLIENT;
}

// The tools open as an overlapped window whose parent is the host's window handle, at the default
// position and size.
void show_dev_tools(CefRefPtr<CefBrowserHost> host) {
  CefWindowInfo window_info;
  window_info.parent_window = host->GetWindowHandle();
  window_info.style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_VISIBLE;
  window_info.x = window_info.y = window_info.width = window_info.height = CW_USEDEFAULT;
  window_info.window_name = "DevTools";
  host->ShowDevTools(window_info, host->GetClient(), CefBrowserSettings(), CefPoint());
}

// Key downs become raw key downs, key ups become key ups, and the character messages become
// KEYEVENT_CHAR; the whole lparam (scan code and flags) goes through as the native code.
void send_key_event(const target_t& target, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!target.host) return;
  CefKeyEvent event;
  if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) event.type = KEYEVENT_RAWKEYDOWN;
  else if (message == WM_KEYUP || message == WM_SYSKEYUP) event.type = KEYEVENT_KEYUP;
  else event.type = KEYEVENT_CHAR;
  event.modifiers = get_cef_keyboard_modifiers(wparam, lparam);
  event.windows_key_code = static_cast<int>(wparam);
  event.native_key_code = static_cast<int>(lparam);
  event.is_system_key = message == WM_SYSCHAR || message == WM_SYSKEYDOWN || message == WM_SYSKEYUP;
  target.host->SendKeyEvent(event);
}

// F12 opens the developer tools with [web] debug "on"; otherwise F5 reloads when allowed.
// The key reaches the page either way.
void on_key_down(const target_t& target, UINT message, WPARAM key, LPARAM lparam) {
  OutputDebugStringA("key down.\n");
  // The key-down, sys key-down, sys key-up and sys char messages are all routed here, so each of
  // them runs these F12 and F5 checks.
  if (key == static_cast<WPARAM>(VK_F12) && debug_on(target)) {
    if (target.host) show_dev_tools(target.host);
  } else if (key == static_cast<WPARAM>(VK_F5) && target.window->f5_enabled && target.window->browser) {
    target.window->browser->Reload();
  }
  send_key_event(target, message, key, lparam);
}

// Anything that is not a left or middle message maps to the right button.
cef_mouse_button_type_t button_of(UINT message) {
  if (message == WM_LBUTTONDOWN || message == WM_LBUTTONUP) return MBT_LEFT;
  if (message == WM_MBUTTONDOWN || message == WM_MBUTTONUP) return MBT_MIDDLE;
  return MBT_RIGHT;
}

// Right-button presses and releases never reach the page: it shows no context menu.
void on_button_down(const target_t& target, UINT message, WPARAM wparam, LPARAM lparam) {
  const cef_mouse_button_type_t button = button_of(message);
  if (button == MBT_LEFT) OutputDebugStringA("left button down.\n");
  // Every press is sent with a click count of 1.
  if (target.host && button != MBT_RIGHT)
    target.host->SendMouseClickEvent(mouse_event_at(lparam, get_cef_mouse_modifiers(wparam)), button, false, 1);
  OutputDebugStringA("m button down.\n");
}

// Hands the focus back to the game client when it runs.
void give_focus_to_game(HWND handle) {
  // Looks up a top-level window by a fixed class name and title; when none exists, focus stays
  // where it is.
  HWND game = FindWindowW(L"RiotWindowClass", L"League of Legends (TM) Client");
  if (!game) return;
  // The posted WM_KILLFOCUS comes back through handle_message and tells the browser it has lost
  // focus.
  PostMessageW(handle, WM_KILLFOCUS, 0, 0);
  SetFocus(game);
}

void on_button_up(const target_t& target, UINT message, LPARAM lparam) {
  const cef_mouse_button_type_t button = button_of(message);
  // Capture is read before it is released. A left release while capturing sets freeze_moves, and
  // then position changes keep the window's size and place until WM_EXITSIZEMOVE clears it.
  const bool captured = GetCapture() == target.handle;
  if (button == MBT_LEFT) {
    if (captured) freeze_moves = true;
    OutputDebugStringA("left button up.\n");
  }
  // Release events carry no modifiers.
  if (target.host && button != MBT_RIGHT) target.host->SendMouseClickEvent(mouse_event_at(lparam, 0), button, true, 1);
  if (captured) ReleaseCapture();
  // Unless debugging is on, every button release hands focus away.
  if (!debug_on(target)) give_focus_to_game(target.handle);
  OutputDebugStringA("m button up.\n");
}

// Only a wheel turned over this window; with Shift held it scrolls sideways.
void on_mouse_wheel(const target_t& target, WPARAM wparam, LPARAM lparam) {
  if (!target.host) return;
  POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  // WM_MOUSEWHEEL goes to the focus window with screen coordinates, so the point decides whether
  // this window is really under the pointer.
  if (WindowFromPoint(point) != target.handle) return;
  ScreenToClient(target.handle, &point);
  const CefMouseEvent event{point.x, point.y, get_cef_mouse_modifiers(wparam)};
  // HIWORD is unsigned, and the cast to short restores the sign: one notch toward the user,
  // 0xFF88, becomes -120.
  const int delta = static_cast<short>(HIWORD(wparam));
  // The wheel call takes the x delta first, then the y delta.
  if (is_down(VK_SHIFT)) target.host->SendMouseWheelEvent(event, delta, 0);
  else target.host->SendMouseWheelEvent(event, 0, delta);
}

// Handles a message of a registered window; true with `result` set when default processing
// is skipped.
bool handle_message(const target_t& target, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  // Only WM_NCHITTEST with dragging on and a close-box WM_NCLBUTTONDOWN return their own result;
  // every other case also gets DefWindowProcW.
  switch (message) {
    case WM_DESTROY:
      on_destroy(target);
      break;
    case WM_SIZE:
      if (target.host) target.host->WasResized();
      OutputDebugStringA("wm_size.\n");
      break;
    case WM_ACTIVATE:
      OutputDebugStringA("wm_active.\n");
      break;
    case WM_SHOWWINDOW:
      // A wparam of FALSE means the window is being hidden. The released buffer is marked stale,
      // so the next shown frame is copied whole.
      if (target.host) target.host->WasHidden(wparam == FALSE);
      if (wparam == FALSE) {
        target.window->frame_buffer.release();
        give_back_freed_frames();
      }
      break;
    case WM_SETFOCUS:
      if (target.host) target.host->SendFocusEvent(true);
      OutputDebugStringA("set focus\n");
      break;
    case WM_KILLFOCUS:
      if (target.host) target.host->SendFocusEvent(false);
      OutputDebugStringA("kill focus\n");
      break;
    case WM_PAINT:
      OutputDebugStringA("wm_paint.\n");
      break;
    case WM_NCPAINT:
      OutputDebugStringA("wm_ncpaint.\n");
      break;
    case WM_CANCELMODE:
    case WM_CAPTURECHANGED:
      if (target.host) target.host->SendCaptureLostEvent();
      OutputDebugStringA("wm_cancelmode.\n");
      break;
    case WM_WINDOWPOSCHANGING:
    case WM_WINDOWPOSCHANGED:
      // Both the changing and the changed notification get SWP_NOSIZE and SWP_NOMOVE added while
      // the freeze lasts.
      if (freeze_moves) reinterpret_cast<WINDOWPOS*>(lparam)->flags |= SWP_NOSIZE | SWP_NOMOVE;
      break;
    case WM_EXITSIZEMOVE:
      freeze_moves = false;
      break;
    case WM_DISPLAYCHANGE:
      on_display_change(target, wparam);
      break;
    case WM_NCHITTEST:
      // With dragging off, default hit testing applies.
      if (!target.window->drag_enabled) break;
      result = drag_hit_test(target, lparam);
      return true;
    case WM_NCLBUTTONDOWN:
      // Only presses on the close box are taken; the posted WM_CLOSE then goes to default
      // processing, which destroys the window.
      if (wparam != static_cast<WPARAM>(HTCLOSE)) break;
      OutputDebugStringA("nclbuttondown.\n");
      PostMessageW(target.handle, WM_CLOSE, 0, 0);
      result = 0;
      return true;
    case WM_COMMAND:
      // Other commands are only logged.
      if (LOWORD(wparam) == destroy_command) DestroyWindow(target.handle);
      OutputDebugStringA("wm_command.\n");
      break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_SYSCHAR:
      on_key_down(target, message, wparam, lparam);
      break;
    case WM_KEYUP:
    case WM_CHAR:
      send_key_event(target, message, wparam, lparam);
      break;
    case WM_MOUSEMOVE:
      if (target.host) target.host->SendMouseMoveEvent(mouse_event_at(lparam, get_cef_mouse_modifiers(wparam)), false);
      break;
    case WM_LBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_RBUTTONDOWN:
      on_button_down(target, message, wparam, lparam);
      break;
    case WM_LBUTTONUP:
    case WM_MBUTTONUP:
    case WM_RBUTTONUP:
      on_button_up(target, message, lparam);
      break;
    case WM_MOUSEWHEEL:
      on_mouse_wheel(target, wparam, lparam);
      break;
    case WM_MOUSELEAVE:
      // A mouse leave is sent at position (0,0) with the leave flag set.
      if (target.host) target.host->SendMouseMoveEvent(mouse_event_at(0, get_cef_mouse_modifiers(wparam)), true);
      OutputDebugStringA("mouse leave.\n");
      break;
  }
  return false;
}

// Unregistered handles (before WM_CREATE, after WM_DESTROY) get default processing only.
LRESULT osr_window_procedure(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
  // on_create runs before the lookup, so WM_CREATE itself already finds the newly filed window;
  // messages before it, such as WM_NCCREATE, find none.
  if (message == WM_CREATE) on_create(handle);
  // The host is fetched for every message, so a browser attached after creation is used at once.
  target_t target{handle, osr_window_registry_t::instance().find(handle), nullptr};
  if (target.window) {
    target.host = target.window->get_host();
    LRESULT result = 0;
    if (handle_message(target, message, wparam, lparam, result)) return result;
  }
  return DefWindowProcW(handle, message, wparam, lparam);
}

}  // namespace

// ---- the window object ----

OsrWindow::OsrWindow(bool drag_enabled, const RECT& drag_zone) : drag_enabled(drag_enabled), drag_zone(drag_zone) {}

// The event handler fans drawing calls out to every delegate, so paints of other browsers are
// filtered out here, and popup elements are ignored.
void OsrWindow::OnPaint(CefRefPtr<CefBrowser> other, cef_paint_element_type_t type, const std::vector<CefRect>& dirty,
                        const void* buffer, int width, int height) {
  if (!is_own(other) || type != PET_VIEW) return;
  if (!paint_enabled || !IsWindowVisible(hwnd)) {
    // Hidden or paint-disabled windows draw nothing; the buffer is only told that a frame was
    // skipped.
    frame_buffer.skip();
    return;
  }
  frame_buffer.show(hwnd, buffer, width, height, dirty);
}

// ---- the frame buffer ----

void osr_frame_buffer::show(HWND window, const void* frame, int frame_width, int frame_height,
                            const std::vector<CefRect>& dirty) {
  // Empty frames are ignored and the current picture stays as it is.
  if (frame_width < 1 || frame_height < 1) return;
  // A new size means a new bitmap, and make marks it stale so the whole frame is copied next.
  if (!bitmap_ || frame_width != width || frame_height != height) make(frame_width, frame_height);
  if (!bitmap_) return;
  const RECT whole{0, 0, width, height};
  // A stale buffer copies the whole frame and ignores the dirty list.
  const bool whole_frame = std::exchange(stale, false);
  RECT damage{};
  if (whole_frame) {
    copy(frame, whole);
  } else {
    for (const CefRect& rect : dirty) {
      // Dirty rectangles are clipped to the bitmap. Example at 800x600: x=-10, y=590, w=50, h=30
      // becomes {0,590,40,600}.
      const RECT area{std::clamp(rect.x, 0, width), std::clamp(rect.y, 0, height),
                      std::clamp(rect.x + rect.width, 0, width), std::clamp(rect.y + rect.height, 0, height)};
      if (area.right <= area.left || area.bottom <= area.top) continue;
      copy(frame, area);
      // damage starts empty (right equals left), so the first area is taken as it is and later
      // areas are united with it.
      damage = damage.right > damage.left ? bounds_of(damage, area) : area;
    }
    // When no dirty area lands inside the bitmap, the window is not updated.
    if (damage.right <= damage.left) return;
  }
  RECT window_rect;
  // The presented size comes from the window rectangle, not the frame, and the bitmap is read from
  // its origin.
  GetWindowRect(window, &window_rect);
  const SIZE size{window_rect.right - window_rect.left, window_rect.bottom - window_rect.top};
  const POINT source{0, 0};
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  UPDATELAYEREDWINDOWINFO info;
  info.psize = &size;
  info.hdcSrc = dc;
  info.pptSrc = &source;
  info.pblend = &blend;
  info.dwFlags = ULW_ALPHA;
  // A null dirty rectangle means the whole window is updated.
  info.prcDirty = whole_frame ? nullptr : &damage;
  UpdateLayeredWindowIndirect(window, &info);
}

void osr_frame_buffer::copy(const void* frame, const RECT& area) {
  const auto* rows = static_cast<const std::uint8_t*>(frame);
  // The frame and the 32-bit DIB share one layout, width*4 bytes a row with the top row first, so
  // one offset serves both. Example: width 800 and left 10 give rows of 3200 bytes at offset 40.
  const std::size_t row_bytes = std::size_t(width) * 4;
  const std::size_t offset = std::size_t(area.left) * 4;
  const std::size_t bytes = std::size_t(area.right - area.left) * 4;
  for (int y = area.top; y < area.bottom; ++y)
    std::memcpy(bits + y * row_bytes + offset, rows + y * row_bytes + offset, bytes);
}

// Any old bitmap is freed first; width and height change only when creation succeeds.
void osr_frame_buffer::make(int frame_width, int frame_height) {
  release();
  BITMAPINFO info{};
  info.bmiHeader.biWidth = frame_width;
  info.bmiHeader.biHeight = -frame_height;  // top row first
  info.bmiHeader.biBitCount = 32;
  void* pixels = nullptr;
  // The pixel memory belongs to the bitmap and goes with DeleteObject.
  bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
  if (!bitmap_) return;
  dc = CreateCompatibleDC(nullptr);
  // The DC's previous object is kept so release can select it back before deleting the DC.
  previous = SelectObject(dc, bitmap_);
  bits = static_cast<std::uint8_t*>(pixels);
  width = frame_width;
  height = frame_height;
  stale = true;
}

// Each handle is checked, so an empty buffer can be released again, and stale makes the next show
// remake or fully recopy.
void osr_frame_buffer::release() {
  if (dc) {
    SelectObject(dc, previous);
    DeleteDC(dc);
  }
  if (bitmap_) DeleteObject(bitmap_);
  dc = nullptr;
  previous = nullptr;
  bitmap_ = nullptr;
  bits = nullptr;
  width = height = 0;
  stale = true;
}

// Presents a caller's bitmap once, creating and releasing its DCs within the call; the bitmap
// stays the caller's.
void show_layered_bitmap(HWND window, HBITMAP bitmap) {
  HDC window_dc = GetDC(window);
  HDC memory_dc = CreateCompatibleDC(window_dc);
  HGDIOBJ previous = SelectObject(memory_dc, bitmap);
  RECT window_rect;
  GetWindowRect(window, &window_rect);
  SIZE size{window_rect.right - window_rect.left, window_rect.bottom - window_rect.top};
  POINT source{0, 0};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  UpdateLayeredWindow(window, window_dc, nullptr, &size, memory_dc, &source, 0, &blend, ULW_ALPHA);
  SelectObject(memory_dc, previous);
  DeleteDC(memory_dc);
  ReleaseDC(window, window_dc);
}

// ---- the registry ----

osr_window_registry_t::osr_window_registry_t() : module(GetModuleHandleW(nullptr)) {
  // The registry is built on the first instance() call, and create_osr_window calls it before
  // CreateWindowExW, so the class exists before any window is created.
  WNDCLASSEXW window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = osr_window_procedure;
  window_class.hInstance = module;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // The system colour index plus one is the brush convention for class backgrounds.
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_WINDOW + 1));
  window_class.lpszClassName = osr_window_class;
  RegisterClassExW(&window_class);
}

osr_window_registry_t& osr_window_registry_t::instance() {
  // A function-local static is built once, on first use, with initialization that the language
  // makes thread-safe.
  static osr_window_registry_t registry;
  return registry;
}

// A reference is returned, so the caller keeps the window alive after the lock is released.
CefRefPtr<OsrWindow> osr_window_registry_t::find(HWND window) {
  std::lock_guard lock(mutex);
  auto found = windows.find(window);
  return found == windows.end() ? nullptr : found->second;
}

// Unfiled handles are ignored.
void osr_window_registry_t::set_enable_f5(HWND window, bool enabled) {
  std::lock_guard lock(mutex);
  auto found = windows.find(window);
  if (found != windows.end()) found->second->f5_enabled = enabled;
}

CefRefPtr<OsrWindow> osr_window_registry_t::creating_osr_window() {
  std::lock_guard lock(mutex);
  return creating;
}

void osr_window_registry_t::set_creating_osr_window(CefRefPtr<OsrWindow> window) {
  std::lock_guard lock(mutex);
  std::swap(creating, window);  // the previous one goes after unlocking
}

// When nothing is parked, a window of this class is not filed and gets default processing only.
// hwnd is set before filing, so a filed window always knows its handle.
void osr_window_registry_t::file_creating_osr_window(HWND handle) {
  std::lock_guard lock(mutex);
  if (!creating) return;
  creating->hwnd = handle;
  windows[handle] = creating;
}

// The removed window is handed back, so its last reference can be dropped outside the lock.
CefRefPtr<OsrWindow> osr_window_registry_t::remove(HWND handle) {
  std::lock_guard lock(mutex);
  auto found = windows.find(handle);
  if (found == windows.end()) return nullptr;
  CefRefPtr<OsrWindow> removed = std::move(found->second);
  windows.erase(found);
  return removed;
}

// ---- creation ----

HWND create_osr_window(web_t& shell, const RECT& rect, const std::string& name, std::function<void()> on_created,
                       const std::string& url, bool drag_enabled, bool show_in_taskbar, bool show_when_created,
                       const RECT& drag_zone, osr_visibility visibility) {
  // Stays null when the engine is gone or when either the window or the browser fails.
  HWND created = nullptr;
  // On the GUI thread, where the window is created, one creation runs at a time.
  win::run_on_gui_thread([&] {
    auto state = impl_of(shell);
    if (!state) return;  // the engine is shut down
    osr_window_registry_t& registry = osr_window_registry_t::instance();
    CefRefPtr<OsrWindow> window = new OsrWindow(drag_enabled, drag_zone);
    // The handler is kept so that on_destroy can remove this window from its render delegates.
    window->handler = state->handler;
    // It is parked before CreateWindowExW because WM_CREATE, sent during that call, files this
    // object.
    registry.set_creating_osr_window(window);
    // WS_EX_TOOLWINDOW keeps a window off the taskbar, and WS_EX_APPWINDOW puts it there.
    const DWORD ex_style = WS_EX_LAYERED | (show_in_taskbar ? WS_EX_APPWINDOW : WS_EX_TOOLWINDOW);
    const DWORD visible = visibility == osr_visibility::shown ? WS_VISIBLE : 0;
    const DWORD style = show_in_taskbar ? WS_POPUP | visible | WS_CLIPSIBLINGS | WS_MINIMIZEBOX : WS_POPUP | visible;
    // A page's numbers may wrap around; the window layer keeps the size within what X takes.
    HWND handle = CreateWindowExW(ex_style, osr_window_class, show_in_taskbar ? nullptr : osr_window_class, style,
                                  rect.left, rect.top, wrapping_sub(rect.right, rect.left),
                                  wrapping_sub(rect.bottom, rect.top), nullptr, nullptr, registry.module, nullptr);
    // When the browser cannot be created, the window is destroyed, which runs on_destroy and
    // unfiles it.
    if (handle &&
        shell.create_osr_browser(handle, url, osr_created_fn{handle, name, std::move(on_created), show_when_created}))
      created = handle;
    else if (handle)
      DestroyWindow(handle);
    // Cleared in every case, so a later window of this class not made here is not filed with this
    // object.
    registry.set_creating_osr_window(nullptr);
  });
  return created;
}

// Runs when the browser is reported, possibly after its window is gone; it returns the name in
// every case.
std::string osr_created_fn::operator()(CefBrowser* browser) const {
  CefRefPtr<OsrWindow> osr_window = osr_window_registry_t::instance().find(window);
  // The window went before its browser was reported (its page closed it as it started): the
  // browser closes as it would have with the window.
  if (!osr_window) {
    browser->GetHost()->CloseBrowser(true);
    return name;
  }
  // The window keeps the browser, which F5 reloads use.
  osr_window->browser = browser;
  browser->GetHost()->SetMouseCursorChangeDisabled(false);
  // A window created hidden tells the browser that it is hidden from the start.
  if (!IsWindowVisible(window)) browser->GetHost()->WasHidden(true);
  if (on_created) on_created();
  if (show_when_created) {
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
  }
  return name;
}

// ---- modifiers ----

uint32_t get_cef_mouse_modifiers(WPARAM wparam) {
  // Ctrl, Shift and the buttons come from the message's wparam bits; Alt is not among them, so it
  // is read from the key state.
  uint32_t modifiers = lock_key_modifiers();
  if (wparam & MK_CONTROL) modifiers |= EVENTFLAG_CONTROL_DOWN;
  if (wparam & MK_SHIFT) modifiers |= EVENTFLAG_SHIFT_DOWN;
  if (is_down(VK_MENU)) modifiers |= EVENTFLAG_ALT_DOWN;
  if (wparam & MK_LBUTTON) modifiers |= EVENTFLAG_LEFT_MOUSE_BUTTON;
  if (wparam & MK_MBUTTON) modifiers |= EVENTFLAG_MIDDLE_MOUSE_BUTTON;
  if (wparam & MK_RBUTTON) modifiers |= EVENTFLAG_RIGHT_MOUSE_BUTTON;
  return modifiers;
}

uint32_t get_cef_keyboard_modifiers(WPARAM wparam, LPARAM lparam) {
  uint32_t modifiers = lock_key_modifiers();
  if (is_down(VK_SHIFT)) modifiers |= EVENTFLAG_SHIFT_DOWN;
  if (is_down(VK_CONTROL)) modifiers |= EVENTFLAG_CONTROL_DOWN;
  if (is_down(VK_MENU)) modifiers |= EVENTFLAG_ALT_DOWN;
  // The extended-key flag of lparam decides the keypad and side flags above.
  return modifiers | key_position_modifiers(wparam, win::unpack_key_lparam(lparam).extended);
}

}  // namespace zorvik::cef
