/*
 * Holds dialog templates in a mutex-guarded map usable from any thread, converts template sizes
 * from dialog units to pixels, and creates CDialog windows from them. Create copies its template
 * out of the table first. Then, on the GUI thread, it makes the window hidden, sends WM_INITDIALOG
 * and only afterwards shows it when the template asks for WS_VISIBLE.
 */
#include "platform/mfc/dialog.h"

#include <cmath>
#include <map>
#include <mutex>
#include <optional>

#include "platform/win/gui_thread.h"

namespace mfc {
namespace {

struct template_table {
  std::mutex mutex;
  std::map<UINT, dialog_template> templates;
};

template_table& templates() {
  static template_table table;
  return table;
}

std::optional<dialog_template> find_dialog_template(UINT id) {
  std::lock_guard lock(templates().mutex);
  const auto found = templates().templates.find(id);
  if (found == templates().templates.end()) return std::nullopt;
  // Returns a copy, so a template replaced later does not change a lookup already made.
  return found->second;
}

// "MS Shell Dlg" at 8 points: an average character is 6 x 13 pixels, 4 x 8 dialog units.
constexpr double base_width = 6;
constexpr double base_height = 13;
constexpr double base_points = 8;

LONG to_pixels(int units, double base, int units_per_base, int point_size) {
  // Width 157 at 8 points gives 157*6*8/(4*8) = 235.5, which lround makes 236. Height 21 gives
  // 21*13*8/(8*8) = 34.125, which becomes 34.
  return static_cast<LONG>(std::lround(units * base * point_size / (units_per_base * base_points)));
}

}  // namespace

void add_dialog_template(UINT id, dialog_template dialog) {
  std::lock_guard lock(templates().mutex);
  templates().templates[id] = std::move(dialog);
}

SIZE dialog_size_in_pixels(const dialog_template& dialog) {
  return {to_pixels(dialog.width_dlu, base_width, 4, dialog.point_size),
          to_pixels(dialog.height_dlu, base_height, 8, dialog.point_size)};
}

}  // namespace mfc

BEGIN_MESSAGE_MAP(CDialog, CWnd)
  ON_MESSAGE(WM_INITDIALOG, &CDialog::on_init_dialog)
  ON_COMMAND(IDOK, &CDialog::OnOK)
  ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

BOOL CDialog::Create(UINT template_id, CWnd* parent) {
  const auto dialog = mfc::find_dialog_template(template_id);
  // A dialog already holding a window is refused, so one object never gets two windows.
  if (!dialog || m_hWnd) return FALSE;
  BOOL created = FALSE;
  win::run_on_gui_thread([&] {
    const SIZE size = mfc::dialog_size_in_pixels(*dialog);
    // WS_VISIBLE is stripped so that OnInitDialog always runs on a hidden window.
    if (!CreateAttached(dialog->ex_style, dialog->style & ~WS_VISIBLE, size.cx, size.cy, parent)) return;
    SendMessage(WM_INITDIALOG);
    // m_hWnd is checked again because the window may have been destroyed while handling
    // WM_INITDIALOG.
    if (m_hWnd && (dialog->style & WS_VISIBLE)) ShowWindow(SW_SHOW);
    created = m_hWnd != nullptr;
  });
  return created;
}

LRESULT CDialog::on_init_dialog(WPARAM, LPARAM) { return OnInitDialog(); }

BOOL CDialog::OnInitDialog() { return TRUE; }

void CDialog::OnOK() { ShowWindow(SW_HIDE); }

void CDialog::OnCancel() { ShowWindow(SW_HIDE); }
