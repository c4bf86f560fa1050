// Desktop shortcuts, the program's folder, file checks, the local text file and the parameters of started programs.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "cpp_lib/page_api/common/page_call.h"
#include "cpp_lib/page_api/common/page_handlers.h"
#include "platform/win/core/atomic_file.h"

namespace zorvik::page_handlers {

namespace {

// The program folder is joined to the relative path by plain concatenation. The result is
// converted to UTF-8 for the narrow-path file calls.
std::string local_text_file() { return wstring_to_utf8(sys_util::get_app_dir() + L"config/local.data"); }

}  // namespace

std::string save_desk_shortcut(const shell_link_t& link, const std::string& lnk_file_dir,
                               const std::string& lnk_file_name) {
  if (lnk_file_dir.empty()) return api_reply(-1, "lnk file dir is empty!", "fail", true);
  // With an empty file name, an empty wide path reaches save_shell_link instead of "<dir>/".
  const std::wstring file =
      lnk_file_name.empty() ? std::wstring() : utf8_to_wstring(lnk_file_dir + "/" + lnk_file_name);
  // Any nonzero code from save_shell_link counts as a failure, and the code is put into the
  // reply's msg.
  if (const int error = save_shell_link(link, file)) {
    return api_reply(-1, "zorvik::base_api_t::impl::create_desk_shortcut fail,code=" + std::to_string(error), "",
                     true);
  }
  return api_reply(0, "fail", "fail", true);
}

std::string app_path() {
  Json::Value data(Json::objectValue);
  data["path"] = wstring_to_utf8(sys_util::get_app_dir());
  return api_reply(0, "", data);
}

std::string is_file_exist(const std::string& params) {
  return page_call(params, fixed_failure("parse json fail", "parse json exception"), [](const Json::Value& request) {
    const std::string path = as_string(request, "file_path");
    std::error_code error;
    // The error_code overload keeps exists from throwing, so an unreadable path answers "not
    // exist" like a missing one. An empty path is never checked.
    if (!path.empty() && std::filesystem::exists(std::filesystem::path(path), error)) {
      return api_reply(0, "", "");
    }
    return api_reply(-1, "", "not exist");
  });
}

std::string write_to_local(const logger::log_callback_t& log, const std::string& text) {
  const std::string file = local_text_file();
  // A failed write only logs the size and the path. The page still gets the empty answer.
  if (!win::replace_file_atomically(file, text)) {
    logger::log_format(log, logger::level_t::error, "write_to_local failed, %d bytes not saved to %s", text.size(),
                       file);
  }
  return {};
}

std::string read_from_local() {
  // A missing or unreadable file leaves the stream failed and yields the empty string, the same as
  // an empty file.
  std::ifstream file(local_text_file(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string query_process_params(text_map_t& process_params, const std::string& name) {
  // An absent name, an empty value and a value that is not JSON all answer -1 with empty data, so
  // the page cannot tell them apart.
  const std::string value = process_params.find(name).value_or("");
  if (value.empty()) return api_reply(-1, "", "");
  const auto parsed = parse_json(value);
  if (!parsed) return api_reply(-1, "", "");
  return api_reply(0, "", *parsed);
}

}  // namespace zorvik::page_handlers
