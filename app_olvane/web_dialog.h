#pragma once
// The desktop program's browser dialog: the window of every dialog page. Beside what every
// browser dialog does it can stay on top when shown, start its drag strip right of the left
// edge, open full screen, and always has rounded corners.
#include <cstdint>
#include <string>

#include "app_shared/web_dialog_base.h"

class CefWebDlg : public CefWebDlgBase {
 public:
  CefWebDlg(const std::string& url, text_callback_t on_created, bool resizable, bool full_screen);

  // Creates the window at rect (screen coordinates) with its browser over the client area, the
  // drag strip from drag_start_x (none in full screen), and brings it to the front; false (and no
  // window) when the window or its browser cannot be made.
  bool create_window(const RECT& rect, const std::string& name, const std::string& url, bool top,
                     std::uint16_t drag_start_x, text_callback_t on_created, text_callback_t on_closed);
  void set_title(const std::string& title);
  // Brings the window to the front; with top it stays topmost.
  virtual void show(bool top);
  // Covers rect, keeps only the visible, clip, system-menu and box styles and no extended
  // style, and shows the window maximised.
  void make_fullscreen(const RECT& rect);

  // The rectangle the window was created with.
  RECT requested_rect{};

 protected:
  BOOL OnInitDialog() override;
};
