// Desktop shortcut and desktop image.
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/cashier/base_api.h"
#include "cpp_lib/page_api/cashier/base_api_impl.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "cpp_lib/page_api/common/page_call.h"
#include "platform/win/core/shell.h"

namespace zorvik {

// Reads the five text fields with as_string and hands them to the state's create_desk_shortcut.
// Its reply becomes the page's answer; the other page_call arguments decide the answer when the
// call fails.
std::string base_api_t::create_desk_shortcut(const std::string& params) {
  return page_call(params, failure_with_params("zorvik::base_api_t::create_desk_shortcut", "", true),
                   [this](const Json::Value& request) {
                     as_string(request, "ico_file");  // not used, but refused when it is no text
                     return state_->create_desk_shortcut(
                         as_string(request, "lnk_file_dir"), as_string(request, "lnk_file_name"),
                         as_string(request, "exc_file_path"), as_string(request, "exc_params"),
                         as_string(request, "lnk_desc"));
                   });
}

std::string base_api_t::impl::create_desk_shortcut(const std::string& lnk_file_dir,
                                                   const std::string& lnk_file_name,
                                                   const std::string& exc_file_path,
                                                   const std::string& exc_params,
                                                   const std::string& lnk_desc) {
  shell_link_t link;
  // The shortcut always starts this program itself, not exc_file_path. exc_file_path only supplies
  // the icon.
  link.target = sys_util::get_app_path();
  // The program is started with "command" followed by the page's exc_params, converted from UTF-8.
  link.arguments = {L"command", utf8_to_wstring(exc_params)};
  link.description = utf8_to_wstring(lnk_desc);
  link.icon = utf8_to_wstring(exc_file_path);
  // save_desk_shortcut places the link in lnk_file_dir as lnk_file_name and builds the reply.
  return page_handlers::save_desk_shortcut(link, lnk_file_dir, lnk_file_name);
}

std::string base_api_t::create_desk_image(const std::string& params) {
  return page_call(params, failure_with_params("zorvik::base_api_t::create_desk_image", "", true),
                   [this](const Json::Value& request) { return state_->create_desk_image(as_string(request, "image_file")); });
}

std::string base_api_t::impl::create_desk_image(const std::string& image_file) {
  // A nonzero result means the wallpaper was not set. The reply then carries code -1 and the
  // number; for example, error 5 gives a message ending in "fail,code=5".
  if (const int error = set_desktop_wallpaper(utf8_to_wstring(image_file))) {
    return api_reply(-1, "zorvik::base_api_t::impl::create_desk_image fail,code=" + std::to_string(error), "", true);
  }
  return api_reply(0, "fail", "fail", true);
}

}  // namespace zorvik
