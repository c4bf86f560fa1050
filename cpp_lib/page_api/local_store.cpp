// Cache data, the local text file and file checks.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/api_reply.h"
#include "cpp_lib/page_api/base_api.h"
#include "cpp_lib/page_api/base_api_impl.h"
#include "platform/win/atomic_file.h"

namespace zorvik {

namespace {

// The path is built anew on each call from the application directory, then turned into UTF-8 for
// both the atomic replace and the file stream.
std::string local_text_file() { return wstring_to_utf8(sys_util::get_app_dir() + L"config/local.data"); }

}  // namespace

// The values are copied into a new array while the lock is held, so the reply is built after the
// lock is released. An unknown type still replies with code 0, but with null data.
std::string base_api_t::impl::read_cache_data(const std::string& type) {
  Json::Value values;  // null when the type has no entry
  {
    std::lock_guard lock(cache_data.mutex);
    if (auto found = cache_data.data.find(type); found != cache_data.data.end()) {
      values = Json::Value(Json::arrayValue);
      for (const Json::Value& value : found->second) values.append(value);
    }
  }
  return api_reply(0, "", values);
}

// Appends `value` (null when the request lacks it) to the list for `type`, creating the list on
// first use; repeated values are kept, in order. Every path replies with empty text.
std::string base_api_t::impl::write_cache_data(const std::string& params) {
  const auto request = parse_json_object(params);
  if (!request) return {};
  try {
    const std::string type = as_string(*request, "type");
    std::lock_guard lock(cache_data.mutex);
    cache_data.data[type].push_back((*request)["value"]);
  } catch (const std::exception&) {
    // A type that is no text stores nothing, like invalid JSON.
  }
  return {};
}

// Drops every value stored for `type`; a type with no entry changes nothing.
void base_api_t::impl::clear_cache_data(const std::string& type) {
  std::lock_guard lock(cache_data.mutex);
  cache_data.data.erase(type);
}

// The whole file is replaced in one step by the atomic helper; the reply is always empty text.
std::string base_api_t::write_to_local(const std::string& text) {
  win::replace_file_atomically(local_text_file(), text);
  return {};
}

// Reads the file as raw bytes. A missing or unreadable file yields empty text, the same as an
// empty file.
std::string base_api_t::read_from_local(const std::string&) {
  std::ifstream file(local_text_file(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string base_api_t::is_file_exist(const std::string& params) {
  const auto request = parse_json_object(params);
  if (!request) return api_reply(-1, "parse json fail", "parse json exception");
  try {
    const std::string path = as_string(*request, "file_path");
    std::error_code error;
    // An empty path is refused without touching the filesystem. The error_code overload keeps
    // filesystem errors from throwing, and such errors count as "not exist".
    if (!path.empty() && std::filesystem::exists(std::filesystem::path(path), error)) {
      return api_reply(0, "", "");
    }
    return api_reply(-1, "", "not exist");
  } catch (const std::exception&) {
    return api_reply(-1, "parse json fail", "parse json exception");
  }
}

}  // namespace zorvik
