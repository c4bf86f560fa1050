#pragma once
// The console's browser dialog: the window of every windowed page. Beside what every browser
// dialog does it keeps the page's normal and placed rectangles, paints white until the page
// draws, gives "side_message" a white colour key and "mainIndex" a size grip, and hands codes
// that a barcode or payment-code scanner types into it to its page.
#include <memory>
#include <string>

#include "app_cashier/scan_capture.h"
#include "app_shared/web_dialog_base.h"

class CSizeGrip;

// Sent (posted) by the size grip: while dragging (wParam width, lParam height) and at the end.
constexpr UINT WM_SIZE_GRIP = 1224;
constexpr UINT WM_GRIP_OVER = 1225;

class CefWebDlg : public CefWebDlgBase {
 public:
  CefWebDlg(const std::string& url, text_callback_t on_created, bool resizable, bool full_screen);
  ~CefWebDlg() override;

  // Creates the window at rect (screen coordinates) with its browser, and shows it in front; false
  // (and no window) when the window or its browser cannot be made.
  bool CreateWeb(const RECT& rect, const std::string& name, const std::string& url, text_callback_t on_created,
                 text_callback_t on_close);
  // Restores or shows the window and brings it to the front without keeping it topmost.
  virtual void ShowWeb();
  // The same; with top true the window stays topmost.
  void ShowWebTop(bool top);
  virtual void HideWeb();
  // Places the window and its browser at rect; it becomes the normal and placed rectangle.
  void MoveWeb(const RECT& rect);
  // Hides the window (the dialog "main" calls its close callback) and stops a screen lock.
  void CloseWeb();

  RECT m_rcNormal{};
  RECT m_rcPlaced{};
  // The grip of "mainIndex", else null; the dialog owns it (size_grip_).
  CSizeGrip* m_pSizeGrip = nullptr;

 protected:
  virtual LRESULT OnSizeGrip(WPARAM width, LPARAM height);
  virtual LRESULT OnGripOver(WPARAM, LPARAM);

  bool has_rounded_corners() const override;
  LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;

  BOOL OnEraseBkgnd(HDC dc);
  void OnGetMinMaxInfo(MINMAXINFO* info);
  void OnWindowPosChanged(WINDOWPOS* position);

 private:
  // Collects a typed character; a finished code goes to the page of this dialog.
  void capture_character(WPARAM character);
  void grip_follows_visibility(UINT flags);

  zorvik::scan_capture_t scan_;
  std::unique_ptr<CSizeGrip> size_grip_;

  DECLARE_MESSAGE_MAP()
};
