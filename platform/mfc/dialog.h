#pragma once
// Modeless dialogs made from dialog templates: a compiled-in table of templates by resource id,
// which the program fills at start-up, and CDialog / CDialogEx windows created from them.
//
// A dialog window is created hidden at (0, 0) with the template's size in pixels, receives
// WM_INITDIALOG (OnInitDialog) and is shown then only when the template's style has WS_VISIBLE.
#include <string>

#include "platform/mfc/wnd.h"
#include "platform/win/message_box.h"

constexpr UINT WM_INITDIALOG = 0x0110;

// Dialog styles.
constexpr DWORD DS_FIXEDSYS = 0x0008;
constexpr DWORD DS_SETFONT = 0x0040;

// The command ids of the standard buttons, IDOK and IDCANCEL, are the message boxes' answers.

namespace mfc {

struct dialog_template {
  DWORD style = 0;
  DWORD ex_style = 0;
  int width_dlu = 0;
  int height_dlu = 0;
  std::wstring font = L"MS Shell Dlg";
  int point_size = 8;
};

// Files (or replaces) the template of resource `id`. Any thread.
void add_dialog_template(UINT id, dialog_template dialog);

// The template's size in pixels: dialog units with the base units of "MS Shell Dlg" at 8 points
// (6 x 13 pixels per 4 x 8 units), scaled by the template's point size.
SIZE dialog_size_in_pixels(const dialog_template& dialog);

}  // namespace mfc

class CDialog : public CWnd {
 public:
  CDialog() = default;

  // Creates the modeless dialog from template `template_id`, owned by `parent` (may be null);
  // OnInitDialog runs before it returns. FALSE when the template is unknown, the window
  // exists already or cannot be made. Runs on the GUI thread.
  BOOL Create(UINT template_id, CWnd* parent = nullptr);

  // WM_INITDIALOG; TRUE.
  virtual BOOL OnInitDialog();
  // IDOK and IDCANCEL: both hide the window (a modeless dialog stays).
  virtual void OnOK();
  virtual void OnCancel();

 private:
  LRESULT on_init_dialog(WPARAM, LPARAM);

  DECLARE_MESSAGE_MAP()
};

class CDialogEx : public CDialog {
 public:
  using CDialog::CDialog;
};
