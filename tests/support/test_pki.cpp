/*
 * Generates a two-level PKI with OpenSSL: a self-signed P-256 CA and a server certificate that it
 * signs, both valid from an hour ago to a day ahead. It then writes the CA certificate, the server
 * certificate and the server key into the given folder as PEM. Every helper throws
 * std::runtime_error through check when an OpenSSL step fails, and keys and certificates are freed
 * by their unique_ptr deleters.
 */
#include "tests/support/test_pki.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace test_support {
namespace {

using key_ptr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using cert_ptr = std::unique_ptr<X509, decltype(&X509_free)>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

key_ptr make_key() {
  key_ptr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  check(key != nullptr, "key generation");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context gives the extension code the issuer and subject certificates. The "hash" subject
  // key identifier reads the subject's public key, so X509_set_pubkey must run before any
  // extension is added.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "extension");
  // X509_add_ext adds a copy, so the extension built here is freed once it has been added.
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `common_name`, signed by issuer_key (self-signed when
// issuer is null).
cert_ptr make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  cert_ptr cert(X509_new(), X509_free);
  // Version value 2 means an X.509 v3 certificate, the version that carries extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from 3600 s before now until 86400 s (one day) after now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                             0);
  // With a null issuer the certificate signs itself: its issuer name is its own subject, and it
  // gets the CA extensions below.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (issuer) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // Signed with SHA-256 by issuer_key, or by the certificate's own key when issuer_key is null.
  check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signing");
  return cert;
}

void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  std::unique_ptr<FILE, decltype(&fclose)> file(fopen(path.c_str(), "w"), fclose);
  check(file != nullptr, "open output file");
  // Writes the certificate when one is given, otherwise the private key, unencrypted (no cipher,
  // no passphrase).
  bool ok = cert ? PEM_write_X509(file.get(), cert) == 1
                 : PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  check(ok, "write PEM");
}

}  // namespace

test_pki::test_pki(const std::filesystem::path& dir)
    : ca_cert_(dir / "test-ca.pem"), server_cert_(dir / "server-cert.pem"), server_key_(dir / "server-key.pem") {
  std::filesystem::create_directories(dir);
  // A function-static counter gives each certificate made in this process a distinct serial across
  // test_pki objects; the CA takes one and the server the next.
  static long serial = 1;
  key_ptr ca_key = make_key();
  cert_ptr ca = make_cert(ca_key.get(), "zorvik test CA", nullptr, nullptr, serial++);
  key_ptr server_key = make_key();
  cert_ptr server = make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), serial++);
  write_pem(ca_cert_, ca.get(), nullptr);
  write_pem(server_cert_, server.get(), nullptr);
  write_pem(server_key_, nullptr, server_key.get());
}

}  // namespace test_support
