#pragma once
// Display monitors and screen metrics: GDK's monitors on the gtk backend, a list the tests set
// on the headless one (default: one 1920x1080 monitor whose work area ends 40 pixels above its
// bottom). Coordinates are GDK's application pixels measured as on Windows, from the primary
// monitor's top-left corner (see detail/monitor_source.h). Calls from any thread; on the gtk
// backend GDK is read on the GUI thread.
#include <string>
#include <vector>

#include "platform/win/types.h"

using LPCRECT = const RECT*;

#define CCHDEVICENAME 32
#define MONITORINFOF_PRIMARY 0x00000001u

#define MONITOR_DEFAULTTONULL 0x00000000u
#define MONITOR_DEFAULTTOPRIMARY 0x00000001u
#define MONITOR_DEFAULTTONEAREST 0x00000002u

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CYCAPTION 4
#define SM_CXFULLSCREEN 16
#define SM_CYFULLSCREEN 17
#define SM_CMONITORS 80

#define SPI_GETWORKAREA 0x0030u

struct MONITORINFO {
  DWORD cbSize = sizeof(MONITORINFO);
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags = 0;
};
using LPMONITORINFO = MONITORINFO*;

struct MONITORINFOEXW : MONITORINFO {
  MONITORINFOEXW() { cbSize = sizeof(MONITORINFOEXW); }
  wchar_t szDevice[CCHDEVICENAME] = {};
};

using MONITORENUMPROC = BOOL (*)(HMONITOR monitor, HDC dc, LPRECT monitor_rect, LPARAM data);

// Calls `callback` with each monitor that meets `clip` (every monitor when null), primary
// first, until it returns FALSE. `dc` must be null.
BOOL EnumDisplayMonitors(HDC dc, LPCRECT clip, MONITORENUMPROC callback, LPARAM data);
// Fills `info` (a MONITORINFOEXW too when cbSize says so; device names are "\\.\DISPLAYn").
BOOL GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info);
// The monitor sharing most area with the window (null window: none), else by `flags`.
HMONITOR MonitorFromWindow(HWND window, DWORD flags);
HMONITOR MonitorFromPoint(POINT point, DWORD flags);

// SM_CXSCREEN/SM_CYSCREEN: the primary monitor's size; SM_CXFULLSCREEN/SM_CYFULLSCREEN: its
// work area, less a caption in height; SM_CYCAPTION; SM_CMONITORS. Others: 0.
int GetSystemMetrics(int index);
// SPI_GETWORKAREA only: the primary monitor's work area into the RECT `param`.
BOOL SystemParametersInfoW(UINT action, UINT ui_param, PVOID param, UINT win_ini);

// Desktop composition is on while a compositing manager owns the display's selection
// _NET_WM_CM_S<screen>. E_INVALIDARG for a null `enabled`.
HRESULT DwmIsCompositionEnabled(BOOL* enabled);

namespace win {

struct monitor_record {
  RECT monitor;
  RECT work;
  bool primary = false;
  // The output showing it, as xrandr names it ("DUMMY0", "HDMI-1"); empty when not known.
  std::string output = {};
};

// Headless: the display's monitors from now on, in its coordinates, which start at the top-left
// corner of all monitors together (at most one primary; none marked makes the first one primary).
// The layer reports them measured from the primary's top-left corner. An empty list restores the
// default. The windows follow at once, as they follow a change of a real display's monitors once it
// settles (detail/monitor_source.h's note_monitor_change); a layout too small to hold a window
// (a primary under 640 x 480) is not taken: the layer keeps the one before until a usable one comes.
void set_monitors(std::vector<monitor_record> monitors);

// Headless: as set_monitors, as one step of a change a display makes in several (xrandr's): the
// windows follow once no step has come for a short while on the GUI thread's timer clock.
void change_monitors_in_steps(std::vector<monitor_record> monitors);

// The current monitors, primary first, measured from the primary's top-left corner.
std::vector<monitor_record> current_monitors();

// Headless: whether DwmIsCompositionEnabled answers on (default on).
void set_composition_enabled(bool enabled);

}  // namespace win
