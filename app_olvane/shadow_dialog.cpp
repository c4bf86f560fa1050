/*
 * Shows a windowless browser's frames on the desktop. create_window registers a render delegate
 * under the page name, creates the dialog and asks the engine for a browser whose paint calls
 * reach on_browser_paint. That method stores each frame as a bitmap under image_mutex_ and posts
 * WM_SHADOW_UPDATE. The handler either pushes the frame to a layered window or repaints the
 * desktop layer so OnEraseBkgnd can alpha-blend the stored bitmap. let_go_of_delegate, called from
 * OnDestroy and from the destructor, cuts the paint callback and removes the registry entry and
 * the render delegate.
 */
#include "app_olvane/shadow_dialog.h"

#include <cstdio>

#include "app_olvane/main_frame.h"
#include "cpp_lib/framework/cef/osr_window.h"
#include "cpp_lib/framework/sys_util_config.h"
#include "cpp_lib/framework/text_convert.h"
#include "platform/win/core/debug_output.h"
#include "platform/win/gdi.h"
#include "platform/win/messages.h"
#include "platform/win/core/system_info.h"
#include "platform/win/window.h"

namespace {

std::string handle_text(HDC dc) {
  char text[32];
  // Prints the DC's handle as bare lowercase hex for the erase lines.
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(dc)));
  return text;
}

}  // namespace

BEGIN_MESSAGE_MAP(CefShadowDlg, CDialog)
  ON_WM_ERASEBKGND()
  ON_MESSAGE(WM_SHADOW_UPDATE, &CefShadowDlg::OnShadowUpdate)
  ON_MESSAGE(WM_DESTROY, &CefShadowDlg::OnDestroy)
END_MESSAGE_MAP()

void add_shadow_dialog_template() {
  // This is a 100 x 100 dialog-unit pop-up, and WS_EX_NOACTIVATE keeps showing it from taking the
  // focus.
  mfc::add_dialog_template(IDD_SHADOW_DIALOG, {WS_POPUP, WS_EX_NOACTIVATE, 100, 100, L"MS Shell Dlg", 8});
}

void premultiply_bgra(std::uint8_t* bits, int width, int height, int pitch) {
  for (int y = 0; y < height; ++y) {
    // Each row starts `pitch` bytes after the previous one, so padding past width * 4 bytes is
    // left untouched.
    std::uint8_t* row = bits + std::ptrdiff_t(pitch) * y;
    for (std::uint8_t* pixel = row; pixel != row + std::ptrdiff_t(width) * 4; pixel += 4) {
      // Only channels 0 to 2 change, and the product is computed in int. For example, value 200
      // with alpha 128 gives 25600 / 255 = 100.
      for (int channel = 0; channel < 3; ++channel) pixel[channel] = static_cast<std::uint8_t>(pixel[channel] * pixel[3] / 255);
    }
  }
}

bool use_layered_shadow_window() {
  // The config entry forces layered mode on any system.
  if (sys_util::read_config_ini(L"config", L"custom_win7", L"0") == "1") return true;
  const win::os_version version = win::get_os_version();
  return version.major == 6 && version.minor == 1;
}

HWND find_wallpaper_worker() {
  HWND icons_host = nullptr;
  EnumWindows(
      [](HWND window, LPARAM result) -> BOOL {
        // Windows without a SHELLDLL_DefView child, the desktop icon view, are skipped, as are
        // those whose class is not WorkerW.
        if (!FindWindowExW(window, nullptr, L"SHELLDLL_DefView", nullptr)) return TRUE;
        wchar_t class_name[32] = {};
        GetClassNameW(window, class_name, 32);
        if (std::wstring(class_name) != L"WorkerW") return TRUE;
        *reinterpret_cast<HWND*>(result) = window;
        // Returning FALSE stops the enumeration at the first match.
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&icons_host));
  // The answer is the next top-level WorkerW after the icon host. It is null when no icon host was
  // found or none follows it.
  return IsWindow(icons_host) ? FindWindowExW(nullptr, icons_host, L"WorkerW", nullptr) : nullptr;
}

std::map<std::string, CefRefPtr<zorvik::cef::shadow_window>>& shadow_window_registry() {
  // One map serves all dialogs and is created on the first call.
  static std::map<std::string, CefRefPtr<zorvik::cef::shadow_window>> registry;
  return registry;
}

void CefShadowDlg::bitmap_deleter::operator()(HBITMAP bitmap) const { DeleteObject(bitmap); }

CefShadowDlg::CefShadowDlg(zorvik::cef::web_t& web, logger::log_callback_t log) : web_(web), log_(std::move(log)) {}

CefShadowDlg::~CefShadowDlg() { let_go_of_delegate(); }

bool CefShadowDlg::create_window(const RECT& rect, const std::string& name, const std::string& url) {
  name_ = name;
  url_ = url;
  window_rect_ = rect;
  delegate_ = new zorvik::cef::shadow_window(
      [this](const void* buffer, int width, int height) { on_browser_paint(buffer, width, height); });
  handler_ = web_.handler();
  // emplace keeps an existing entry of the same name. let_go_of_delegate compares the stored
  // delegate, so it never erases another dialog's entry.
  shadow_window_registry().emplace(name, delegate_);
  Create(IDD_SHADOW_DIALOG, nullptr);
  // Create sizes the window from the template, and MoveWindow then applies `rect`. For example,
  // {10, 20, 410, 320} places a 400 x 300 window at (10, 20).
  MoveWindow(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
  SetWindowText(utf8_to_wstring(name).c_str());
  // The browser may come after this dialog is gone: the function holds nothing of the dialog's.
  if (web_.create_shadow_browser(GetSafeHwnd(), url, delegate_.get(),
                                 [delegate = delegate_, window = GetSafeHwnd(), name](CefBrowser* browser) {
                                   delegate->browser = browser;
                                   delegate->hwnd = window;
                                   // A null browser still records the window, but there is no host
                                   // to call.
                                   if (browser) browser->GetHost()->SetMouseCursorChangeDisabled(true);
                                   return name;
                                 }))
    return true;
  // Its window's end lets go of the delegate and the registry entry.
  DestroyWindow();
  return false;
}

LRESULT CefShadowDlg::OnDestroy(WPARAM, LPARAM) {
  // WM_DESTROY is handled here so the delegate is released while the window handle is still valid.
  // Default carries on with the normal destroy handling.
  let_go_of_delegate();
  return Default();
}

void CefShadowDlg::let_go_of_delegate() {
  // A null delegate_ means the delegate was already released, so the destructor does nothing after
  // OnDestroy.
  if (!delegate_) return;
  // Clearing the callback first stops the delegate from calling into this dialog.
  delegate_->set_paint_callback(nullptr);
  auto& registry = shadow_window_registry();
  if (const auto entry = registry.find(name_); entry != registry.end() && entry->second == delegate_) registry.erase(entry);
  if (handler_) handler_->remove_render_delegate(delegate_.get());
  handler_ = nullptr;
  delegate_ = nullptr;
}

// The engine's frames are premultiplied already: they are kept as they come. Frames come
// several times a second: only the first one's line is an info line.
void CefShadowDlg::on_browser_paint(const void* buffer, int width, int height) {
  bool first_frame = false;
  {
    std::lock_guard lock(image_mutex_);
    // reset frees the previous bitmap through bitmap_deleter.
    image_.reset(CreateBitmap(width, height, 1, 32, buffer));
    image_width_ = width;
    image_height_ = height;
    // exchange returns the earlier flag, so only the first frame since OnInitDialog reports true.
    first_frame = !image_ready_.exchange(true);
  }
  const auto level = first_frame ? logger::level_t::info : logger::level_t::debug;
  logger::log_format(log_, level, "name=%s shadow dlg is already.", name_);
  // Posting hands the redraw to the window's own thread instead of drawing here.
  PostMessageW(GetSafeHwnd(), WM_SHADOW_UPDATE, 0, 0);
}

BOOL CefShadowDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // The reset makes the first frame after creation log its line at info level again.
  image_ready_ = false;
  const HWND window = GetSafeHwnd();
  // WS_EX_TOOLWINDOW keeps the window off the taskbar.
  SetWindowLongW(window, GWL_EXSTYLE, GetWindowLongW(window, GWL_EXSTYLE) | static_cast<LONG>(WS_EX_TOOLWINDOW));
  layered_ = use_layered_shadow_window();
  const HWND wallpaper = layered_ ? nullptr : find_wallpaper_worker();
  if (wallpaper) {
    // Clearing WS_CLIPCHILDREN stops the wallpaper window's painting from being clipped around
    // this child window.
    SetWindowLongW(wallpaper, GWL_STYLE, GetWindowLongW(wallpaper, GWL_STYLE) & ~static_cast<LONG>(WS_CLIPCHILDREN));
    SetParent(window, wallpaper);
  } else {
    // This path runs in layered mode or when no wallpaper worker exists. The window stays
    // top-level in the desktop layer.
    attach_to_desktop_layer(!layered_);
  }
  ::ShowWindow(window, SW_SHOW);
  ::SetWindowPos(window, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
  return TRUE;
}

// A click-through top-level window kept below all others, off the taskbar and the pager. Without
// a layered picture (`shows_its_drawing`) it shows what its background drawing leaves, with alpha.
void CefShadowDlg::attach_to_desktop_layer(bool shows_its_drawing) {
  const HWND window = GetSafeHwnd();
  SetWindowLongW(window, GWL_EXSTYLE,
                 GetWindowLongW(window, GWL_EXSTYLE) | static_cast<LONG>(WS_EX_LAYERED | WS_EX_TRANSPARENT));
  if (shows_its_drawing) SetLayeredWindowAttributes(window, 0, 255, LWA_ALPHA);
  ::SetWindowPos(window, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  win::attach_to_desktop(window);
}

LRESULT CefShadowDlg::OnShadowUpdate(WPARAM, LPARAM) {
  // Updates that arrive before the first frame are ignored.
  if (!image_ready_) return 0;
  if (layered_) {
    show_layered_frame();
  } else {
    redraw_desktop_layer();
  }
  return 0;
}

void CefShadowDlg::show_layered_frame() {
  bitmap_ptr frame;
  {
    std::lock_guard lock(image_mutex_);
    // The frame is moved out under the lock and drawn outside it. It is freed afterwards, so a
    // later update with no new frame draws nothing.
    frame = std::move(image_);
  }
  if (frame) zorvik::cef::show_layered_bitmap(GetSafeHwnd(), frame.get());
}

// The wallpaper window repaints with its children; without one this window stands in for it.
// Each frame comes this way: its line is a debug line.
void CefShadowDlg::redraw_desktop_layer() {
  logger::log_format(log_, logger::level_t::debug, "name=%s shadow dlg received notify.", name_);
  PostMessageW(GetShellWindow(), WM_SHELL_DESKTOP_LAYER, 13, 1);
  const HWND wallpaper = find_wallpaper_worker();
  // RDW_ERASE makes the repaint send WM_ERASEBKGND, which reaches OnEraseBkgnd, where the frame is
  // drawn.
  RedrawWindow(wallpaper ? wallpaper : GetSafeHwnd(), nullptr, nullptr, RDW_ALLCHILDREN | RDW_ERASE | RDW_INVALIDATE);
  InvalidateRect(GetSafeHwnd(), nullptr, FALSE);
}

BOOL CefShadowDlg::OnEraseBkgnd(HDC dc) {
  // In layered mode the frames arrive through show_layered_frame instead, so the background is
  // left unerased.
  if (layered_) return FALSE;
  const std::string handle = handle_text(dc);
  OutputDebugStringA(("on erase bkgnd, pDC = " + handle + ".\n").c_str());
  // An erase comes with every frame: a debug line.
  logger::log_format(log_, logger::level_t::debug, "name=%s shadow dlg on erase bkgnd, pDC=%s.", name_, handle);
  // Before the first frame, the handler returns TRUE without drawing anything.
  if (!image_ready_) return TRUE;
  // The lock is held through the blend, so on_browser_paint cannot replace the bitmap mid-draw.
  std::lock_guard lock(image_mutex_);
  HDC memory_dc = CreateCompatibleDC(dc);
  HGDIOBJ previous = SelectObject(memory_dc, image_.get());
  // AC_SRC_ALPHA with constant alpha 255 blends by each pixel's own alpha, drawing the frame
  // unscaled at the client origin.
  AlphaBlend(dc, 0, 0, image_width_, image_height_, memory_dc, 0, 0, image_width_, image_height_,
             BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA});
  // The old bitmap is selected back before DeleteDC, so the frame bitmap is not left selected in a
  // deleted DC.
  SelectObject(memory_dc, previous);
  DeleteDC(memory_dc);
  return TRUE;
}
