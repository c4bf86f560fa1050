// Registry values (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER) kept in one file per hive, in the
// Windows ".reg" text form (UTF-8):
//
//   [SOFTWARE\Vendor\Product]
//   "InstDir"="D:\\netbar"
//   "CardType"=dword:00000002
//   "Blob"=hex:01,02,ff
//
// Key and value names compare without regard to ASCII case. Reads open the file read-only;
// writes take a lock beside it (a file of this user's alone, waited for at most 2 s) and replace
// the file through a renamed temporary file that keeps the file's mode (0600 for a new hive;
// folders the store makes are 0700). A hive file that exists but cannot be read gives error_access_denied to
// reads and writes alike (it is never written over). Line breaks in key paths, value names and
// string values are refused (error_invalid_parameter).
// Where the files are: see store_dir(). Names and texts are UTF-8.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace win::registry {

enum class hive { local_machine, current_user };

// Windows value type numbers (REG_SZ, REG_BINARY, REG_DWORD).
enum class value_type : std::uint32_t { sz = 1, binary = 3, dword = 4 };

struct value {
  value_type type = value_type::sz;
  std::string text;               // sz
  std::uint32_t number = 0;       // dword
  std::vector<std::uint8_t> bytes;  // binary

  static value string(std::string text) { return {value_type::sz, std::move(text), 0, {}}; }
  static value dword(std::uint32_t number) { return {value_type::dword, {}, number, {}}; }
};

// The hive files' folder: set_store_dir() when called (tests), else $ZORVIK_REGISTRY_DIR,
// else the system defaults (local machine: /var/lib/zorvik/registry; current user:
// $XDG_CONFIG_HOME/zorvik/registry, by default ~/.config/zorvik/registry).
void set_store_dir(std::optional<std::filesystem::path> dir);
std::filesystem::path hive_file(hive h);

enum class access { read, write };

// Error codes as Windows reports them.
constexpr long error_success = 0;
constexpr long error_file_not_found = 2;
constexpr long error_access_denied = 5;
constexpr long error_invalid_parameter = 87;

class key {
 public:
  // RegOpenKeyEx: the key must exist; write access also needs a writable store.
  static long open(hive h, const std::string& subkey, access wanted, std::optional<key>& out);
  // RegCreateKeyEx: opens the key for writing, creating it when missing.
  static long create(hive h, const std::string& subkey, std::optional<key>& out);

  // RegQueryValueEx: the value, or error_file_not_found.
  long query(const std::string& name, std::optional<value>& out) const;
  // RegSetValueEx: replaces or adds the value; needs a key opened for writing.
  long set(const std::string& name, const value& v) const;

 private:
  key(hive h, std::string path, access granted) : hive_(h), path_(std::move(path)), access_(granted) {}
  hive hive_;
  std::string path_;
  access access_;
};

}  // namespace win::registry
