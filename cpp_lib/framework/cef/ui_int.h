// Window operations a page asks for through window.UIInt: show, hide, move and size its
// top-level window, set its drag zone, open a further page in an off-screen window, close itself.
#pragma once

#include <string>

#include "cpp_lib/framework/logger.h"
#include "platform/win/types.h"

namespace zorvik::cef {

class web_t;

// The outcome of one operation.
struct ui_int_result_t {
  ui_int_result_t(bool ret, std::string msg);

  // {"ret":true,"msg":"[ui_int]..."} without blanks; msg is inserted as it stands.
  std::string to_json() const;

  bool ret;
  std::string msg;
};

// Runs the operation the JSON request names ("op", "param") on the calling page's top-level
// window and returns the reply text; failures end in a reply with ret false, never in a throw.
// A size or place the page gives goes through clip_page_window, its line in `log`: a size that is
// not positive fails set_rect ("move wind failed") and browser_create ("browser_create failed").
std::string ui_int(web_t& shell, HWND window, const std::string& name, const std::string& request,
                   const logger::log_callback_t& log);

}  // namespace zorvik::cef
