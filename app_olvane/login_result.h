#pragma once
// The result pages of QQ and WeChat logins: recognised by host and path, their code taken out.

#include <optional>
#include <string>

// The configured hosts of the two login flows ([login] qq_host and wechat_host of config.ini).
struct login_hosts_t {
  std::string qq_host;
  std::string wechat_host;
};

// The event a login result page turns into.
struct login_result_t {
  std::string type;  // "auth_qq_login" or "auth_wechat_login"
  std::string code;
};

// The hosts as config.ini gives them; empty hosts intercept nothing.
login_hosts_t configured_login_hosts();

// The login event of `url`; nothing when it is not a result page of a configured host.
// The QQ page needs an explicit port, the WeChat page takes any port or none.
std::optional<login_result_t> login_result_of(const std::string& url, const login_hosts_t& hosts);
