// Drawing of windowless browsers: the client's render handler and its value types.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/cef/cef_browser.h"

enum cef_paint_element_type_t { PET_VIEW, PET_POPUP };

// A cursor as the window layer takes it (SetCursor, SetClassLongW GCL_HCURSOR): the
// number of the standard cursor, as LoadCursorW(nullptr, IDC_...) gives it; see
// cursor_handle_of below.
using CefCursorHandle = HCURSOR;

enum cef_cursor_type_t {
  CT_POINTER = 0,
  CT_CROSS,
  CT_HAND,
  CT_IBEAM,
  CT_WAIT,
  CT_HELP,
  CT_EASTRESIZE,
  CT_NORTHRESIZE,
  CT_NORTHEASTRESIZE,
  CT_NORTHWESTRESIZE,
  CT_SOUTHRESIZE,
  CT_SOUTHEASTRESIZE,
  CT_SOUTHWESTRESIZE,
  CT_WESTRESIZE,
  CT_NORTHSOUTHRESIZE,
  CT_EASTWESTRESIZE,
  CT_NORTHEASTSOUTHWESTRESIZE,
  CT_NORTHWESTSOUTHEASTRESIZE,
  CT_COLUMNRESIZE,
  CT_ROWRESIZE,
  CT_MIDDLEPANNING,
  CT_EASTPANNING,
  CT_NORTHPANNING,
  CT_NORTHEASTPANNING,
  CT_NORTHWESTPANNING,
  CT_SOUTHPANNING,
  CT_SOUTHEASTPANNING,
  CT_SOUTHWESTPANNING,
  CT_WESTPANNING,
  CT_MOVE,
  CT_VERTICALTEXT,
  CT_CELL,
  CT_CONTEXTMENU,
  CT_ALIAS,
  CT_PROGRESS,
  CT_NODROP,
  CT_COPY,
  CT_NONE,
  CT_NOTALLOWED,
  CT_ZOOMIN,
  CT_ZOOMOUT,
  CT_GRAB,
  CT_GRABBING,
  CT_CUSTOM,
};

// The handle OnCursorChange passes for a cursor type: the standard cursor LoadCursorW gives.
CefCursorHandle cursor_handle_of(cef_cursor_type_t type);

// Image of a custom cursor; empty for the standard ones.
struct CefCursorInfo {
  CefPoint hotspot;
  float image_scale_factor = 1.0f;
  const void* buffer = nullptr;
  CefSize size;
};

struct CefScreenInfo {
  float device_scale_factor = 1.0f;
  int depth = 24;
  int depth_per_component = 8;
  int is_monochrome = 0;
  CefRect rect;
  CefRect available_rect;
};

enum cef_drag_operations_mask_t : uint32_t {
  DRAG_OPERATION_NONE = 0,
  DRAG_OPERATION_COPY = 1,
  DRAG_OPERATION_LINK = 2,
  DRAG_OPERATION_GENERIC = 4,
  DRAG_OPERATION_PRIVATE = 8,
  DRAG_OPERATION_MOVE = 16,
  DRAG_OPERATION_DELETE = 32,
  DRAG_OPERATION_EVERY = UINT32_MAX,
};
using DragOperationsMask = cef_drag_operations_mask_t;
using DragOperation = cef_drag_operations_mask_t;

// What a drag started in the page carries.
class CefDragData : public virtual CefBase {};

// Every call comes on the GUI thread. The defaults are the engine's own.
class CefRenderHandler : public virtual CefBase {
 public:
  // The window the view lies in, in screen coordinates.
  virtual bool GetRootScreenRect(CefRefPtr<CefBrowser>, CefRect&) { return false; }
  // The view, in view coordinates; its width and height are the size of the frames painted.
  virtual bool GetViewRect(CefRefPtr<CefBrowser>, CefRect&) = 0;
  virtual bool GetScreenPoint(CefRefPtr<CefBrowser>, int /*view_x*/, int /*view_y*/, int& /*screen_x*/,
                              int& /*screen_y*/) {
    return false;
  }
  virtual bool GetScreenInfo(CefRefPtr<CefBrowser>, CefScreenInfo&) { return false; }
  // A pop-up widget (a <select> drop-down) opens or closes; its place comes with OnPopupSize.
  virtual void OnPopupShow(CefRefPtr<CefBrowser>, bool /*show*/) {}
  virtual void OnPopupSize(CefRefPtr<CefBrowser>, const CefRect& /*rect*/) {}
  // A new frame: width x height pixels of premultiplied BGRA, rows without padding. The
  // buffer is valid during the call only.
  virtual void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t, const std::vector<CefRect>& /*dirty*/,
                       const void* /*buffer*/, int /*width*/, int /*height*/) = 0;
  virtual void OnCursorChange(CefRefPtr<CefBrowser>, CefCursorHandle, cef_cursor_type_t, const CefCursorInfo&) {}
  // False: the engine cancels the drag.
  virtual bool StartDragging(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData>, DragOperationsMask /*allowed_ops*/,
                             int /*x*/, int /*y*/) {
    return false;
  }
  virtual void UpdateDragCursor(CefRefPtr<CefBrowser>, DragOperation) {}
  virtual void OnScrollOffsetChanged(CefRefPtr<CefBrowser>, double /*x*/, double /*y*/) {}
};
