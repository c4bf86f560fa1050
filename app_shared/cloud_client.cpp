#include "app_shared/cloud_client.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <regex>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"

namespace zorvik {
namespace {

struct url_t {
  std::string scheme;  // lower case
  std::string host;    // lower case, IPv6 in brackets
  int port = 0;
  std::string target;  // path, query and fragment; may be empty
};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::optional<url_t> parse_url(const std::string& text) {
  static const std::regex pattern(
      R"(^([A-Za-z]+)://(\[[0-9A-Fa-f:.]+\]|[^:/?#\[\]@]+)(?::([0-9]{1,5}))?([/?#].*)?$)");
  std::smatch m;
  if (!std::regex_match(text, m, pattern)) return std::nullopt;
  url_t url{lower(m[1]), lower(m[2]), 0, m[4]};
  if (url.scheme != "https" && url.scheme != "http") return std::nullopt;
  url.port = m[3].matched ? std::stoi(m[3]) : (url.scheme == "https" ? 443 : 80);
  if (url.port <= 0 || url.port > 65535) return std::nullopt;
  return url;
}

bool same_origin(const url_t& a, const url_t& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// The request target a redirect leads to, or nothing when it leaves the origin.
std::optional<std::string> redirect_target(const url_t& origin, const std::string& current,
                                           const std::string& location) {
  if (location.empty()) return std::nullopt;
  if (location.rfind("//", 0) == 0) return redirect_target(origin, current, origin.scheme + ":" + location);
  if (location[0] == '/') return location;
  if (location.find("://") == std::string::npos) {
    return current.substr(0, current.rfind('/') + 1) + location;
  }
  auto next = parse_url(location);
  if (!next || !same_origin(origin, *next)) return std::nullopt;
  return next->target.empty() ? std::string("/") : next->target;
}

// OpenSSL's own verification also checks the certificate's name, so a certificate for another
// name fails the handshake before the HTTP library's name check, which reads past DNS entries
// shorter than an address when the host is an IP address.
void expect_certificate_name(SSL_CTX* context, std::string host) {
  if (!context) return;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context);
  if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
}

}  // namespace

cloud_settings_t read_cloud_settings() {
  cloud_settings_t settings;
  settings.base_url = sys_util::read_config_ini(L"cloud", L"url", L"");
  settings.ca_file = sys_util::read_config_ini(L"cloud", L"ca_file", L"");
  if (!settings.ca_file.empty() && std::filesystem::path(settings.ca_file).is_relative()) {
    settings.ca_file = wstring_to_utf8(sys_util::get_app_dir()) + settings.ca_file;
  }
  return settings;
}

httplib::Result post_to_cloud(const cloud_settings_t& settings, const std::string& path,
                              const httplib::Headers& headers, const std::string& body) {
  const auto base = parse_url(settings.base_url);
  if (!base || base->scheme != "https") return httplib::Result(nullptr, httplib::Error::Connection);

  httplib::Client client("https://" + base->host + ":" + std::to_string(base->port));
  client.enable_server_certificate_verification(true);
  if (!settings.ca_file.empty()) client.set_ca_cert_path(settings.ca_file);
  expect_certificate_name(client.ssl_context(), base->host);
  client.set_follow_location(false);
  if (settings.connect_timeout) client.set_connection_timeout(*settings.connect_timeout);

  std::string prefix = base->target.substr(0, base->target.find_first_of("?#"));
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  std::string target = prefix + path;
  bool see_other = false;  // after a 303 the next request is a plain GET, as browsers do
  for (int hop = 0;; ++hop) {
    auto result = see_other ? client.Get(target) : client.Post(target, headers, body, "application/json");
    if (!result || result->status <= 300 || result->status >= 400 || hop == CPPHTTPLIB_REDIRECT_MAX_COUNT) {
      return result;
    }
    auto next = redirect_target(*base, target, result->get_header_value("Location"));
    if (!next) return result;
    target = *next;
    see_other = see_other || result->status == 303;
  }
}

}  // namespace zorvik
