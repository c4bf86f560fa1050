// The size grip of the main page.
#include "app_cashier/size_grip.h"

#include <algorithm>
#include <array>

#include "app_cashier/web_dialog.h"
#include "platform/win/cursor.h"
#include "platform/win/core/debug_output.h"
#include "platform/win/gdi.h"
#include "platform/win/mouse.h"
#include "platform/win/monitors.h"

namespace {

constexpr int grip_size = 32;
constexpr SIZE smallest_dialog{1000, 728};
constexpr COLORREF white = 0xFFFFFF;
// Nearly invisible, yet under the mouse.
constexpr BYTE grip_alpha = 5;

// The owner's client rectangle in screen coordinates.
RECT client_rect_on_screen(HWND window) {
  RECT client{};
  ::GetClientRect(window, &client);
  POINT top_left{client.left, client.top};
  POINT bottom_right{client.right, client.bottom};
  ::ClientToScreen(window, &top_left);
  ::ClientToScreen(window, &bottom_right);
  return RECT{top_left.x, top_left.y, bottom_right.x, bottom_right.y};
}

// Raised to the minimum, then lowered to the maximum: the maximum wins when it is the smaller.
LONG clamp_length(LONG length, LONG smallest, LONG largest) { return std::min(std::max(length, smallest), largest); }

// The largest length from `origin` that stays within the work area's `edge`: past the edge the
// window manager pushes the dialog back, up over its own top. A dialog past the edge already
// keeps its length (`now`); none is held below the smallest.
LONG largest_within(LONG edge, LONG origin, LONG now, LONG smallest) {
  return std::max({edge - std::max<LONG>(origin, 0), now, smallest});
}

}  // namespace

BEGIN_MESSAGE_MAP(CSizeGrip, CDialogEx)
  ON_WM_CREATE()
  ON_WM_ERASEBKGND()
  ON_WM_SETCURSOR()
  ON_WM_LBUTTONDOWN()
  ON_WM_MOUSEMOVE()
  ON_WM_LBUTTONUP()
  ON_WM_MOUSELEAVE()
  ON_MESSAGE(WM_DISPLAYCHANGE, &CSizeGrip::on_display_change)
END_MESSAGE_MAP()

CSizeGrip::CSizeGrip(HWND owner) : m_hOwner(owner) {}

// The desktop window as parent: a top-level window without owner until OnInitDialog gives it one.
BOOL CSizeGrip::Create() { return CDialogEx::Create(IDD_SIZE_GRIP, nullptr); }

BOOL CSizeGrip::OnInitDialog() {
  CDialogEx::OnInitDialog();
  const RECT owner = client_rect_on_screen(m_hOwner);
  SetWindowPos(HWND_TOP, owner.right - grip_size, owner.bottom - grip_size, grip_size, grip_size, SWP_SHOWWINDOW);
  const std::array<POINT, 3> corners = triangle();
  HRGN region = CreatePolygonRgn(corners.data(), static_cast<int>(corners.size()), WINDING);
  if (region && !SetWindowRgn(m_hWnd, region, TRUE)) DeleteObject(region);
  SetLayeredWindowAttributes(m_hWnd, white, grip_alpha, LWA_ALPHA);
  SetWindowLongPtrW(m_hWnd, GWL_HWNDPARENT, reinterpret_cast<LONG_PTR>(m_hOwner));
  take_work_area();
  m_sizeMin = smallest_dialog;
  return TRUE;
}

// The largest size: the work area's right and bottom edges.
void CSizeGrip::take_work_area() {
  RECT area{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  m_sizeMax = {area.right, area.bottom};
}

// Monitors added, removed or laid out anew: the work area's edges are read again. A drag under way
// ends: the change may have hidden the grip, which then hears neither the moves nor the release.
LRESULT CSizeGrip::on_display_change(WPARAM, LPARAM) {
  take_work_area();
  if (m_bResizing) end_resize();
  return 0;
}

int CSizeGrip::OnCreate(CREATESTRUCTW* create) {
  if (CDialogEx::OnCreate(create) == -1) return -1;
  ModifyStyleEx(0, WS_EX_LAYERED);
  return 0;
}

// The lower-right half of the client square: (right, top), (left, bottom), (right, bottom).
std::array<POINT, 3> CSizeGrip::triangle() const {
  RECT client{};
  GetClientRect(&client);
  return {POINT{client.right, client.top}, POINT{client.left, client.bottom}, POINT{client.right, client.bottom}};
}

BOOL CSizeGrip::OnEraseBkgnd(HDC dc) {
  RECT client{};
  GetClientRect(&client);
  HBRUSH brush = CreateSolidBrush(white);
  FillRect(dc, &client, brush);
  HPEN pen = CreatePen(PS_SOLID, 1, white);
  HGDIOBJ old_pen = SelectObject(dc, pen);
  HGDIOBJ old_brush = SelectObject(dc, brush);
  const std::array<POINT, 3> corners = triangle();
  Polygon(dc, corners.data(), static_cast<int>(corners.size()));
  SelectObject(dc, old_pen);
  SelectObject(dc, old_brush);
  DeleteObject(pen);
  DeleteObject(brush);
  return TRUE;
}

BOOL CSizeGrip::OnSetCursor(HWND, UINT, UINT) {
  SetCursor(LoadCursorW(nullptr, IDC_SIZENWSE));
  return TRUE;
}

void CSizeGrip::OnLButtonDown(UINT, POINT point) {
  ::ClientToScreen(m_hWnd, &point);
  m_ptLast = point;
  m_bResizing = true;
  ::SetCapture(m_hWnd);
  Default();
}

void CSizeGrip::OnMouseMove(UINT flags, POINT point) {
  if (!m_bTracking) {
    TRACKMOUSEEVENT track;
    track.dwFlags = TME_LEAVE;
    track.hwndTrack = m_hWnd;
    track.dwHoverTime = HOVER_DEFAULT;
    TrackMouseEvent(&track);
    m_bTracking = true;
  }
  if (m_bResizing) {
    // Never a resize without the button: its release went to another window.
    if (flags & MK_LBUTTON) {
      follow_cursor(point);
    } else {
      end_resize();
    }
  }
  Default();
}

// One step of a drag: the owner takes the size the grip's corner gave before this step moves
// the grip, so it follows the cursor one step behind; the release takes the last step.
void CSizeGrip::follow_cursor(POINT point) {
  ::ClientToScreen(m_hWnd, &point);
  const LONG dx = point.x - m_ptLast.x;
  const LONG dy = point.y - m_ptLast.y;
  m_ptLast = point;
  RECT grip{};
  RECT owner{};
  GetWindowRect(&grip);
  ::GetWindowRect(m_hOwner, &owner);
  // m_sizeMax holds the work area's right and bottom edges.
  const LONG width = clamp_length(grip.right - owner.left, m_sizeMin.cx,
                                  largest_within(m_sizeMax.cx, owner.left, owner.right - owner.left, m_sizeMin.cx));
  const LONG height = clamp_length(grip.bottom - owner.top, m_sizeMin.cy,
                                   largest_within(m_sizeMax.cy, owner.top, owner.bottom - owner.top, m_sizeMin.cy));
  // Both windows change in one batch, or neither when the batch cannot be begun.
  if (HDWP batch = BeginDeferWindowPos(2)) {
    batch = DeferWindowPos(batch, m_hWnd, nullptr, grip.left + dx, grip.top + dy, 0, 0, SWP_NOSIZE);
    if (batch) batch = DeferWindowPos(batch, m_hOwner, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
    if (batch) EndDeferWindowPos(batch);
  }
  ::PostMessageW(m_hOwner, WM_SIZE_GRIP, static_cast<WPARAM>(width), static_cast<LPARAM>(height));
}

void CSizeGrip::OnLButtonUp(UINT, POINT point) {
  if (m_bResizing) follow_cursor(point);
  end_resize();
  Default();
}

void CSizeGrip::end_resize() {
  m_bResizing = false;
  // Another window may hold the capture by now.
  if (::GetCapture() == m_hWnd) ::ReleaseCapture();
  Realign();
  ::PostMessageW(m_hOwner, WM_GRIP_OVER, 0, 0);
  OutputDebugStringA("SizeGrip LButton Up.\n");
}

void CSizeGrip::OnMouseLeave() {
  m_bTracking = false;
  Default();
}

void CSizeGrip::Realign() {
  if (m_bResizing || !::IsWindowVisible(m_hOwner)) return;
  const RECT owner = client_rect_on_screen(m_hOwner);
  SetWindowPos(nullptr, owner.right - grip_size, owner.bottom - grip_size, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER);
}
