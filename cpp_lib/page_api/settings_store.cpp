// INI and key/value page calls.
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/api_reply.h"
#include "cpp_lib/page_api/base_api.h"
#include "cpp_lib/page_api/base_api_impl.h"
#include "platform/win/ini.h"

namespace zorvik {

namespace {

// Relative to the application directory; write_ini joins the two.
constexpr wchar_t config_ini[] = L"config/config.ini";

// Page text (UTF-8) as wide text; throws for text that is not UTF-8.
std::wstring page_text_to_wide(const std::string& text) {
  // utf8_to_wstring gives empty text for input it cannot convert, so an empty result from
  // non-empty input is treated as failure. Empty input is still valid and gives empty text.
  std::wstring wide = utf8_to_wstring(text);
  if (wide.empty() && !text.empty()) throw std::runtime_error("text is not UTF-8");
  return wide;
}

}  // namespace

// Replies with the key as sent and its value, which is "" when the section or key is absent. Bad
// JSON, a non-text field and non-UTF-8 text all produce the same parse-failure reply.
std::string base_api_t::read_ini(const std::string& params) {
  const auto request = parse_json_object(params);
  if (!request) return api_reply(-1, "parse json fail", "parse json exception");
  try {
    const std::string key = as_string(*request, "key");
    Json::Value data(Json::objectValue);
    data["key"] = key;
    data["val"] = sys_util::read_config_ini(page_text_to_wide(as_string(*request, "section")), page_text_to_wide(key), L"");
    return api_reply(0, "", data);
  } catch (const std::exception&) {
    return api_reply(-1, "parse json fail", "parse json exception");
  }
}

// All three fields are converted before anything is written, so a bad field leaves the file
// untouched. A zero return from WritePrivateProfileStringW is reported as "write ini fail".
std::string base_api_t::write_ini(const std::string& params) {
  const auto request = parse_json_object(params);
  if (!request) return api_reply(-1, "parse json fail", "parse json exception");
  std::wstring section, key, value;
  try {
    section = page_text_to_wide(as_string(*request, "section"));
    key = page_text_to_wide(as_string(*request, "key"));
    value = page_text_to_wide(as_string(*request, "v"));
  } catch (const std::exception&) {
    return api_reply(-1, "parse json fail", "parse json exception");
  }
  const std::wstring file = sys_util::get_app_dir() + config_ini;
  if (!WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), file.c_str())) {
    return api_reply(-1, "write ini fail", "write ini fail");
  }
  return api_reply(0, "", "");
}

// The key is set in memory first and then the whole store is saved; an existing key is
// overwritten.
std::string base_api_t::write_keylocal(const std::string& params) {
  const auto request = parse_json_object(params);
  if (!request) return api_reply(-1, "write file fail", "");
  try {
    const std::string key = as_string(*request, "key");
    const std::string val = as_string(*request, "val");
    state_->keylocal.set(key, val);
    // The change stays in memory even when the file cannot be written; the next save retries.
    if (!state_->save_keylocal()) return api_reply(-1, "write file fail", "");
    return api_reply(0, "", "");
  } catch (const std::exception& e) {
    return api_reply(-1, "write file fail", e.what());
  }
}

// A non-empty key replies with {key, val}, where val is "" when the key is absent. An empty key
// returns every pair as {"data": [{key, val}, ...]}.
std::string base_api_t::read_keylocal(const std::string& params) {
  const auto request = parse_json_object(params);
  if (!request) return api_reply(-1, "read file fail", "");
  try {
    const std::string key = as_string(*request, "key");
    if (!key.empty()) {
      Json::Value data(Json::objectValue);
      data["key"] = key;
      // The lock stays held until return, including while the reply is built.
      std::lock_guard lock(state_->keylocal.mutex);
      auto found = state_->keylocal.data.find(key);
      data["val"] = found == state_->keylocal.data.end() ? std::string() : found->second;
      return api_reply(0, "", data);
    }
    Json::Value result;
    {
      std::lock_guard lock(state_->keylocal.mutex);
      for (const auto& [entry_key, entry_val] : state_->keylocal.data) {
        Json::Value pair(Json::objectValue);
        pair["key"] = entry_key;
        pair["val"] = entry_val;
        result["data"].append(pair);
      }
    }
    // With no entries, `result` is never given a "data" member and stays null, so the reply
    // carries null data instead of an empty array.
    if (result.isNull()) {
      logger::log_format(state_->log, logger::level_t::info, "read_file all empty");
    } else {
      logger::log_format(state_->log, logger::level_t::info, "read_file all : %s", result.toStyledString());
    }
    return api_reply(0, "", result);
  } catch (const std::exception& e) {
    return api_reply(-1, "read file fail", e.what());
  }
}

}  // namespace zorvik
