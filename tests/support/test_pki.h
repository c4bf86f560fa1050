#pragma once
// A certificate authority made for one test, and a server certificate it signed for
// 127.0.0.1 and localhost, written as PEM files into a folder.
#include <filesystem>

namespace test_support {

class test_pki {
 public:
  explicit test_pki(const std::filesystem::path& dir);

  const std::filesystem::path& ca_cert() const { return ca_cert_; }
  const std::filesystem::path& server_cert() const { return server_cert_; }
  const std::filesystem::path& server_key() const { return server_key_; }

 private:
  std::filesystem::path ca_cert_, server_cert_, server_key_;
};

}  // namespace test_support
