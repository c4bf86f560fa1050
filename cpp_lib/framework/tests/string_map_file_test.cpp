/*
 * Checks how a string map is saved to and loaded from a binary file below the app folder. The file
 * holds a little-endian 32-bit count, then each entry as a length-prefixed key and a
 * length-prefixed value, in key order. Saving needs the folder to exist and makes the file
 * owner-only; a failed save leaves the old file in place and no temporary one. Loading adds
 * entries to the caller's map without replacing keys already there. A cut or damaged file returns
 * false but keeps the entries read before the damage.
 */
#include "cpp_lib/framework/string_map_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/file_size_limit.h"
#include "tests/support/temp_app_dir.h"

namespace {

using string_map = std::map<std::string, std::string>;

// Lowest byte first: 0x00000102 gives the bytes 02 01 00 00.
std::string le32(std::uint32_t value) {
  return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
          static_cast<char>(value >> 24)};
}

// entry("a", "1") is 10 bytes: length 1, the key, length 1, the value.
std::string entry(const std::string& key, const std::string& value) {
  return le32(static_cast<std::uint32_t>(key.size())) + key + le32(static_cast<std::uint32_t>(value.size())) + value;
}

class string_map_file_test : public test_support::app_dir_test {
 protected:
  std::wstring path(const std::string& relative = "config/keylocal.data") const {
    return app_dir.file(relative).wstring();
  }
  bool load_bytes(const std::string& bytes, string_map& map) {
    app_dir.write_file("config/keylocal.data", bytes);
    return load_string_map_file(path(), map);
  }
};

TEST_F(string_map_file_test, SavesEntriesInKeyOrderByteForByte) {
  std::filesystem::create_directories(app_dir.file("config"));
  ASSERT_TRUE(save_string_map_file(path(), {{"b", "2"}, {"a", "1"}}));
  // Count 2 plus two 10-byte entries makes 24 bytes, with a stored first although b was given
  // first; the literal is split so the \x01 escape cannot swallow the digit after it.
  EXPECT_EQ(app_dir.read_file("config/keylocal.data"),
            std::string("\x02\0\0\0\x01\0\0\0a\x01\0\0\0" "1\x01\0\0\0b\x01\0\0\0" "2", 24));
  EXPECT_EQ(std::filesystem::status(app_dir.file("config/keylocal.data")).permissions(), std::filesystem::perms(0600))
      << "this user's alone";
  ASSERT_TRUE(save_string_map_file(path(), {}));
  EXPECT_EQ(app_dir.read_file("config/keylocal.data"), std::string(4, '\0'));
}

TEST_F(string_map_file_test, RoundTripKeepsAnyBytes) {
  std::filesystem::create_directories(app_dir.file("config"));
  const string_map stored{{"", "empty key"}, {"empty value", ""}, {std::string("n\0l", 3), "\xff\r\n"}, {"收银", "台"}};
  ASSERT_TRUE(save_string_map_file(path(), stored));
  string_map loaded;
  ASSERT_TRUE(load_string_map_file(path(), loaded));
  EXPECT_EQ(loaded, stored);
}

TEST_F(string_map_file_test, LoadAddsToTheMapAndFirstOfTwoEqualKeysWins) {
  string_map map{{"kept", "old"}};
  // Both the key already in the map and the first of the two duplicates survive, as with a map
  // insert that does not overwrite.
  ASSERT_TRUE(load_bytes(le32(3) + entry("k", "first") + entry("k", "second") + entry("kept", "new"), map));
  EXPECT_EQ(map, (string_map{{"k", "first"}, {"kept", "old"}}));
}

struct damaged_case {
  const char* name;
  std::string bytes;
  bool loads;
  string_map expected;
};

TEST_F(string_map_file_test, ShortAndDamagedFiles) {
  // two promises two entries but holds only one, so every damaged second entry below still leaves
  // a loaded.
  const std::string two = le32(2) + entry("a", "1");
  const damaged_case cases[] = {
      {"empty file", "", true, {}},
      {"zero count", le32(0), true, {}},
      {"bytes after the last entry are not read", le32(1) + entry("a", "1") + "junk", true, {{"a", "1"}}},
      {"cut inside the second key", two + le32(5) + "ke", false, {{"a", "1"}}},
      {"cut inside a length", two + "\x01\0", false, {{"a", "1"}}},
      {"cut inside the last value", two + le32(1) + "b" + le32(4) + "xy", false, {{"a", "1"}}},
      {"huge length", two + le32(0xFFFFFFFF) + "b", false, {{"a", "1"}}},
      {"count beyond the entries", le32(0xFFFFFFFF) + entry("a", "1"), false, {{"a", "1"}}},
  };
  for (const auto& c : cases) {
    string_map map;
    EXPECT_EQ(load_bytes(c.bytes, map), c.loads) << c.name;
    EXPECT_EQ(map, c.expected) << c.name;
  }
}

TEST_F(string_map_file_test, MissingFileOrFolder) {
  string_map map;
  EXPECT_FALSE(load_string_map_file(path(), map));
  EXPECT_FALSE(std::filesystem::exists(app_dir.file("config")));
  // Saving does not create the missing folder.
  EXPECT_FALSE(save_string_map_file(path(), {{"a", "1"}}));
  EXPECT_FALSE(std::filesystem::exists(app_dir.file("config")));
}

TEST_F(string_map_file_test, FailedSaveLeavesTheOldFile) {
  std::filesystem::create_directories(app_dir.file("config"));
  ASSERT_TRUE(save_string_map_file(path(), {{"a", "1"}}));
  const std::string before = app_dir.read_file("config/keylocal.data");
  {
    // Inside this scope the size limit makes writing the new content fail.
    const test_support::file_size_limit full_disk(1);
    EXPECT_FALSE(save_string_map_file(path(), {{"b", "2"}}));
  }
  EXPECT_EQ(app_dir.read_file("config/keylocal.data"), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(app_dir.file("config")), {}), 1) << "no temporary file";
}

}  // namespace
