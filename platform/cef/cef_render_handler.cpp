#include "platform/cef/cef_render_handler.h"

namespace {

standard_cursor_id standard_cursor_of(cef_cursor_type_t type) {
  switch (type) {
    case CT_CROSS:
    case CT_CELL: return cursor_id_cross;
    case CT_HAND: return cursor_id_hand;
    case CT_IBEAM:
    case CT_VERTICALTEXT: return cursor_id_ibeam;
    case CT_WAIT: return cursor_id_wait;
    case CT_HELP: return cursor_id_help;
    case CT_PROGRESS: return cursor_id_app_starting;
    case CT_EASTRESIZE:
    case CT_WESTRESIZE:
    case CT_EASTWESTRESIZE:
    case CT_COLUMNRESIZE: return cursor_id_size_we;
    case CT_NORTHRESIZE:
    case CT_SOUTHRESIZE:
    case CT_NORTHSOUTHRESIZE:
    case CT_ROWRESIZE: return cursor_id_size_ns;
    case CT_NORTHEASTRESIZE:
    case CT_SOUTHWESTRESIZE:
    case CT_NORTHEASTSOUTHWESTRESIZE: return cursor_id_size_nesw;
    case CT_NORTHWESTRESIZE:
    case CT_SOUTHEASTRESIZE:
    case CT_NORTHWESTSOUTHEASTRESIZE: return cursor_id_size_nwse;
    case CT_MOVE:
    case CT_MIDDLEPANNING:
    case CT_EASTPANNING:
    case CT_NORTHPANNING:
    case CT_NORTHEASTPANNING:
    case CT_NORTHWESTPANNING:
    case CT_SOUTHPANNING:
    case CT_SOUTHEASTPANNING:
    case CT_SOUTHWESTPANNING:
    case CT_WESTPANNING: return cursor_id_size_all;
    case CT_NODROP:
    case CT_NOTALLOWED: return cursor_id_no;
    default: return cursor_id_arrow;
  }
}

}  // namespace

// No cursor (CT_NONE) is the null handle, which hides the pointer.
CefCursorHandle cursor_handle_of(cef_cursor_type_t type) {
  if (type == CT_NONE) return nullptr;
  return reinterpret_cast<CefCursorHandle>(static_cast<uintptr_t>(standard_cursor_of(type)));
}
