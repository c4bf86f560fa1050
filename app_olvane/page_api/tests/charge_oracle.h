#pragma once
// An independent oracle of the charge request cipher: the openssl command line.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace charge_oracle {

inline std::string hex_of(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// What openssl prints for `arguments` over `input`, handed over in `work_file` ("-in" for enc).
inline std::string openssl(std::vector<std::string> arguments, const std::string& input,
                           const std::filesystem::path& work_file) {
  std::ofstream(work_file, std::ios::binary | std::ios::trunc) << input;
  if (arguments.front() == "enc") arguments.push_back("-in");
  arguments.push_back(work_file.string());
  arguments.insert(arguments.begin(), "/usr/bin/openssl");
  test_support::child_process child(arguments);
  return child.read_all(std::chrono::seconds(30)).value_or("<no answer>");
}

// The AES-128-CFB arguments whose key and IV halve the MD5 hex text of `key_text` + `ip`.
inline std::vector<std::string> cipher_arguments(const std::string& key_text, const std::string& ip,
                                                 const std::filesystem::path& work_file) {
  const std::string digest = openssl({"dgst", "-md5", "-r"}, key_text + ip, work_file).substr(0, 32);
  return {"enc", "-aes-128-cfb", "-nopad", "-K", hex_of(digest.substr(0, 16)), "-iv", hex_of(digest.substr(16))};
}

// `plain` enciphered, in one-line base64.
inline std::string encrypt(const std::string& plain, const std::string& key_text, const std::string& ip,
                           const std::filesystem::path& work_file) {
  auto arguments = cipher_arguments(key_text, ip, work_file);
  arguments.insert(arguments.end(), {"-base64", "-A"});
  return openssl(arguments, plain, work_file);
}

}  // namespace charge_oracle
