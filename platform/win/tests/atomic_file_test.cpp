#include "platform/win/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_app_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(atomic_file, ReplacesContentsAndKeepsPermissions) {
  test_support::temp_app_dir dir;
  const std::string path = dir.file("data").string();
  ASSERT_TRUE(win::replace_file_atomically(path, "new file"));
  EXPECT_EQ(dir.read_file("data"), "new file");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0644));
  fs::permissions(path, fs::perms(0600));
  ASSERT_TRUE(win::replace_file_atomically(path, "second"));
  EXPECT_EQ(dir.read_file("data"), "second");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST(atomic_file, GivenPermissionsReplaceTheOldOnes) {
  test_support::temp_app_dir dir;
  const std::string path = dir.file("data").string();
  ASSERT_TRUE(win::replace_file_atomically(path, "old"));
  ASSERT_TRUE(win::replace_file_atomically(path, "new", 0700));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0700));
}

TEST(atomic_file, FailureLeavesTheOldFile) {
  test_support::temp_app_dir dir;
  const std::string path = dir.file("data").string();
  ASSERT_TRUE(win::replace_file_atomically(path, "old"));
  fs::create_directory(path + ".tmp");  // the temporary file cannot be created
  EXPECT_FALSE(win::replace_file_atomically(path, "new"));
  EXPECT_EQ(dir.read_file("data"), "old");
  EXPECT_FALSE(win::replace_file_atomically(dir.file("missing/data").string(), "x"));
  EXPECT_FALSE(fs::exists(dir.file("missing")));
}

}  // namespace
