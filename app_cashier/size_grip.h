#pragma once
// The size grip of the main page: a 32 x 32 triangle, nearly invisible, over the bottom-right
// corner of its dialog. Dragging it resizes the dialog within fixed bounds; the dialog hears of
// each step (WM_SIZE_GRIP) and of the end (WM_GRIP_OVER).
#include <array>

#include "platform/mfc/dialog.h"

// The grip's dialog template.
constexpr UINT IDD_SIZE_GRIP = 218;

class CSizeGrip : public CDialogEx {
 public:
  explicit CSizeGrip(HWND owner);

  // Creates the grip's window (parent: the desktop window).
  BOOL Create();
  // Puts the grip at the owner's bottom-right corner; nothing while resizing or while the owner
  // is hidden.
  void Realign();

  bool m_bTracking = false;
  bool m_bResizing = false;
  POINT m_ptLast{};
  HWND m_hOwner = nullptr;
  SIZE m_sizeMin{};
  SIZE m_sizeMax{};

 protected:
  BOOL OnInitDialog() override;
  int OnCreate(CREATESTRUCTW* create);
  BOOL OnEraseBkgnd(HDC dc);
  BOOL OnSetCursor(HWND window, UINT hit_test, UINT message);
  void OnLButtonDown(UINT flags, POINT point);
  void OnMouseMove(UINT flags, POINT point);
  void OnLButtonUp(UINT flags, POINT point);
  void OnMouseLeave();
  LRESULT on_display_change(WPARAM bits_per_pixel, LPARAM size);

 private:
  void take_work_area();
  // The drag is over: the capture goes, the grip returns to the corner, the owner hears of it.
  void end_resize();
  void follow_cursor(POINT point);
  std::array<POINT, 3> triangle() const;

  DECLARE_MESSAGE_MAP()
};
