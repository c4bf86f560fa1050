#pragma once
// A page drawn on the desktop: a windowless transparent browser whose frames a click-through
// window kept below all others shows with their per-pixel alpha.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "cpp_lib/framework/cef/shadow_window.h"
#include "cpp_lib/framework/cef/web.h"
#include "cpp_lib/framework/logger.h"
#include "platform/mfc/dialog.h"

// The dialog template of a desktop-layer page: a hidden pop-up that never takes the focus.
constexpr UINT IDD_SHADOW_DIALOG = 201;
void add_shadow_dialog_template();

// B, G and R of each straight-alpha BGRA pixel become value * A / 255 (rounded down); A stays.
void premultiply_bgra(std::uint8_t* bits, int width, int height, int pitch);

// config.ini [config] custom_win7 is "1", or the system reports version 6.1.
bool use_layered_shadow_window();
// The window that paints the wallpaper under the desktop icons; X11 has none: null.
HWND find_wallpaper_worker();

// The render delegates of the open desktop-layer pages by page name; the first one of a name
// stays. An entry goes when its dialog's window is destroyed or the dialog ends.
std::map<std::string, CefRefPtr<zorvik::cef::shadow_window>>& shadow_window_registry();

class CefShadowDlg : public CDialog {
 public:
  CefShadowDlg(zorvik::cef::web_t& web, logger::log_callback_t log);
  ~CefShadowDlg() override;

  // Registers the render delegate, creates the window in the desktop layer at `rect` with the
  // title `name`, and asks for the page's browser; false (the window and delegate gone) when the
  // engine refuses the browser.
  bool create_window(const RECT& rect, const std::string& name, const std::string& url);
  // Every frame of the browser: kept as the latest picture, then WM_SHADOW_UPDATE is posted.
  void on_browser_paint(const void* buffer, int width, int height);

  bool layered() const { return layered_; }
  bool image_ready() const { return image_ready_; }

 protected:
  BOOL OnInitDialog() override;
  BOOL OnEraseBkgnd(HDC dc);
  LRESULT OnShadowUpdate(WPARAM wparam, LPARAM lparam);
  LRESULT OnDestroy(WPARAM wparam, LPARAM lparam);

 private:
  struct bitmap_deleter {
    void operator()(HBITMAP bitmap) const;
  };
  using bitmap_ptr = std::unique_ptr<std::remove_pointer_t<HBITMAP>, bitmap_deleter>;

  // The delegate leaves the registry and the engine's drawing calls, and no frame reaches this
  // dialog any more.
  void let_go_of_delegate();
  void attach_to_desktop_layer(bool click_through);
  void show_layered_frame();
  void redraw_desktop_layer();

  zorvik::cef::web_t& web_;
  logger::log_callback_t log_;
  CefRefPtr<zorvik::cef::shadow_window> delegate_;
  // The engine's handler that hands the delegate its drawing calls.
  CefRefPtr<zorvik::cef::event_handler_t> handler_;
  RECT window_rect_{};
  std::mutex image_mutex_;
  std::atomic<bool> image_ready_{false};
  // The latest frame, premultiplied BGRA; emptied by each layered update.
  bitmap_ptr image_;
  int image_width_ = 0;
  int image_height_ = 0;
  bool layered_ = false;
  std::string name_;
  std::string url_;

  DECLARE_MESSAGE_MAP()
};
