/*
 * Builds and sends POST requests to the configured cloud service. read_cloud_settings takes the
 * URL and CA file from config.ini. cloud_request turns base URL plus path into an HTTPS request
 * with same-origin redirects. Its TLS hook turns on certificate verification, adds an optional CA
 * bundle and sets the expected certificate name. post_to_cloud hands the request to the outbound
 * exchange under the settings' limits, and log_cloud_cause separates a missing URL from other
 * failures.
 */
#include "app_shared/cloud_client.h"

#include <filesystem>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"

namespace zorvik {
namespace {

// OpenSSL's own verification also checks the certificate's name, so a certificate for another
// name fails the handshake before the HTTP library's name check, which reads past DNS entries
// shorter than an address when the host is an IP address.
void expect_certificate_name(SSL_CTX* context, const std::string& url_host) {
  if (!context) return;
  const std::string host = outbound::bare_host(url_host);
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context);
  // A host that parses as an IP address is matched against the certificate's address entries;
  // otherwise it is set as the DNS name to match.
  if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
}

}  // namespace

cloud_settings_t read_cloud_settings() {
  cloud_settings_t settings;
  settings.base_url = sys_util::read_config_ini(L"cloud", L"url", L"");
  settings.ca_file = sys_util::read_config_ini(L"cloud", L"ca_file", L"");
  // The app folder and the relative name are joined by plain concatenation, with no separator
  // added.
  if (!settings.ca_file.empty() && std::filesystem::path(settings.ca_file).is_relative()) {
    settings.ca_file = wstring_to_utf8(sys_util::get_app_dir()) + settings.ca_file;
  }
  return settings;
}

outbound::request_t cloud_request(const cloud_settings_t& settings, const std::string& path,
                                  const httplib::Headers& headers, const std::string& body) {
  outbound::request_t request;
  request.method = "POST";
  request.headers = headers;
  request.body = body;
  request.content_type = "application/json";
  request.redirects = outbound::redirects_t::same_origin;
  const auto base = outbound::parse_url(settings.base_url);
  if (!base || base->scheme != "https") return request;  // no URL: the call fails at once
  std::string prefix = base->target.substr(0, base->target.find_first_of("?#"));
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  request.url = "https://" + base->host + ":" + std::to_string(base->port) + prefix + path;
  // The CA path is captured by value, so the hook does not depend on settings outliving the
  // request.
  request.prepare_tls = [ca_file = settings.ca_file](httplib::SSLClient& client, const std::string& host) {
    client.enable_server_certificate_verification(true);
    if (!ca_file.empty()) client.set_ca_cert_path(ca_file.c_str());
    expect_certificate_name(client.ssl_context(), host);
  };
  return request;
}

void log_cloud_cause(const logger::log_callback_t& log, logger::level_t level, const cloud_settings_t& settings,
                     const outbound::request_t& request, const outbound::answer_t& answer) {
  // An empty base_url is reported as missing configuration instead of the request's own cause.
  if (settings.base_url.empty()) {
    logger::log_format(log, level, "cloud service not configured: no [cloud] url in config.ini.");
  } else {
    outbound::log_cause(log, level, request, outbound::cause_of(answer));
  }
}

outbound::answer_t post_to_cloud(const cloud_settings_t& settings, const outbound::request_t& request,
                                 outbound::stop_t* stop) {
  return outbound::exchange(request, settings.limits, stop);
}

}  // namespace zorvik
