/*
 * Recognises the page that a QQ or WeChat login lands on and takes the authorisation code out of
 * its URL. login_result_of splits the URL and matches host and exact path against the configured
 * hosts. It also requires the query to begin with code=. The code is then cut from the whole URL
 * text, not from the parsed query.
 */
#include "app_olvane/login_result.h"

#include "cpp_lib/framework/sys_util_config.h"
#include "platform/cef/cef_url.h"

namespace {

constexpr char qq_result_path[] = "/html/client/html/qqLogin.html";
constexpr char wechat_result_path[] = "/html/client/html/wchatLogin.html";
constexpr char code_key[] = "code=";
constexpr char state_key[] = "&state=";

bool is_result_page(const url_parts_t& parts, const std::string& host, const char* path) {
  // An empty configured host never matches. rfind at position 0 tests that the query starts with
  // "code=".
  return !host.empty() && parts.host == host && parts.path == path && parts.query.rfind(code_key, 0) == 0;
}

// Everything after the first "code=".
std::string qq_code(const std::string& url) { return url.substr(url.find(code_key) + sizeof code_key - 1); }

// Between the first "code=" and the first "&state="; empty when "&state=" is missing.
std::string wechat_code(const std::string& url) {
  // Example: "...?code=ab12&state=x". start points just past "code=" and end at "&state=", giving
  // "ab12".
  const size_t start = url.find(code_key) + sizeof code_key - 1;
  const size_t end = url.find(state_key);
  return end == std::string::npos || end < start ? std::string() : url.substr(start, end - start);
}

}  // namespace

login_hosts_t configured_login_hosts() {
  return {sys_util::read_config_ini(L"login", L"qq_host", L""), sys_util::read_config_ini(L"login", L"wechat_host", L"")};
}

std::optional<login_result_t> login_result_of(const std::string& url, const login_hosts_t& hosts) {
  const std::optional<url_parts_t> parts = split_url(url);
  if (!parts) return std::nullopt;
  if (parts->port >= 0 && is_result_page(*parts, hosts.qq_host, qq_result_path))
    return login_result_t{"auth_qq_login", qq_code(url)};
  if (is_result_page(*parts, hosts.wechat_host, wechat_result_path))
    return login_result_t{"auth_wechat_login", wechat_code(url)};
  return std::nullopt;
}
