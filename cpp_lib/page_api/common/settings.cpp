// config/config.ini values and the key/value store.
#include "cpp_lib/framework/constants.h"
#include "cpp_lib/framework/string_map_file.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "cpp_lib/page_api/common/page_call.h"
#include "cpp_lib/page_api/common/page_handlers.h"
#include "platform/win/core/ini.h"

namespace zorvik::page_handlers {

namespace {

// Relative to the app folder; write_ini joins the two.
constexpr wchar_t config_ini[] = L"config/config.ini";

// Page text (UTF-8) as wide text; throws for text that is not UTF-8.
std::wstring page_text_to_wide(const std::string& text) {
  std::wstring wide = utf8_to_wstring(text);
  // A failed conversion is recognised only as an empty result from non-empty text; the throw
  // reaches page_call, which answers with ini_failure.
  if (wide.empty() && !text.empty()) throw std::runtime_error("text is not UTF-8");
  return wide;
}

const failure_reply_t& ini_failure() {
  // Built once and shared by read_ini and write_ini; the reply is the same fixed pair for bad
  // JSON, non-text members and non-UTF-8 text alike.
  static const failure_reply_t failure = fixed_failure("parse json fail", "parse json exception");
  return failure;
}

}  // namespace

std::string read_ini(const std::string& params) {
  return page_call(params, ini_failure(), [](const Json::Value& request) {
    const std::string key = as_string(request, "key");
    Json::Value data(Json::objectValue);
    // The key is echoed as the page sent it, before any conversion.
    data["key"] = key;
    // A missing entry reads as the default L"".
    data["val"] = sys_util::read_config_ini(page_text_to_wide(as_string(request, "section")), page_text_to_wide(key), L"");
    return api_reply(0, "", data);
  });
}

std::string write_ini(const std::string& params) {
  return page_call(params, ini_failure(), [](const Json::Value& request) {
    const std::wstring section = page_text_to_wide(as_string(request, "section"));
    const std::wstring key = page_text_to_wide(as_string(request, "key"));
    const std::wstring value = page_text_to_wide(as_string(request, "v"));
    const std::wstring file = sys_util::get_app_dir() + config_ini;
    // A zero return means the write failed, which answers -1 with the same text in msg and data.
    if (!WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), file.c_str())) {
      return api_reply(-1, "write ini fail", "write ini fail");
    }
    return api_reply(0, "", "");
  });
}

bool load_keylocal(text_map_t& keylocal) {
  // Holding the lock keeps a save from writing the map while the file is being read into it.
  std::lock_guard lock(keylocal.mutex);
  return load_string_map_file(sys_util::get_app_dir() + keylocal_file, keylocal.data);
}

bool save_keylocal(text_map_t& keylocal) {
  // The map's mutex is held for the whole save, so two saves never interleave.
  std::lock_guard lock(keylocal.mutex);
  return save_string_map_file(sys_util::get_app_dir() + keylocal_file, keylocal.data);
}

std::string write_keylocal(text_map_t& keylocal, const std::string& params) {
  // Bad JSON or a non-text key or val answers "write file fail" with the exception's text as data,
  // unlike a failed save, whose data is empty.
  return page_call(params, failure_with_error_text("write file fail"), [&keylocal](const Json::Value& request) {
    const std::string key = as_string(request, "key");
    const std::string val = as_string(request, "val");
    keylocal.set(key, val);
    // The change stays in memory even when the file cannot be written; the next save retries.
    if (!save_keylocal(keylocal)) return api_reply(-1, "write file fail", "");
    return api_reply(0, "", "");
  });
}

}  // namespace zorvik::page_handlers
