/*
 * Tests replace_file_atomically in a scratch folder: the mode a new or replaced file ends up with,
 * what a failed write leaves behind, and that a symbolic link planted at the temporary name is
 * never written through. Two tests need root to act as another user; one skips without it, and the
 * other plants the link as this user instead.
 */
#include "platform/win/core/atomic_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/file_size_limit.h"
#include "tests/support/other_user.h"
#include "tests/support/temp_app_dir.h"

namespace {

namespace fs = std::filesystem;

// Sorted so the listing compares equal whatever order the directory gives.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(atomic_file, ANewFileIsThisUsersAloneAndAnOldFileKeepsItsMode) {
  test_support::temp_app_dir dir;
  const std::string path = dir.file("data").string();
  ASSERT_TRUE(win::replace_file_atomically(path, "new file"));
  EXPECT_EQ(dir.read_file("data"), "new file");
  // A new file is created with 0600; after its mode is widened to 0644, a replacement keeps 0644.
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
  fs::permissions(path, fs::perms(0644));
  ASSERT_TRUE(win::replace_file_atomically(path, "second"));
  EXPECT_EQ(dir.read_file("data"), "second");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0644));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"data"}) << "no temporary file is left";
}

// A file another user left where this user writes (a folder open to all) gives the new file
// none of its mode: it would stay open to all with this user's data in it.
TEST(atomic_file, AnotherUsersFileGivesItsModeToNobody) {
  if (!test_support::can_act_as_other_user()) GTEST_SKIP() << "needs root to plant another user's file";
  test_support::temp_app_dir dir;
  const std::string path = dir.file("data").string();
  // 0666 makes the planted file open to all; once another user owns it, the replacement gets 0600
  // as a new file would.
  ASSERT_TRUE(win::replace_file_atomically(path, "planted", 0666));
  ASSERT_EQ(chown(path.c_str(), test_support::other_user, test_support::other_user), 0);
  ASSERT_TRUE(win::replace_file_atomically(path, "mine"));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
}

TEST(atomic_file, GivenPermissionsReplaceTheOldOnes) {
  test_support::temp_app_dir dir;
  const std::string path = dir.file("data").string();
  ASSERT_TRUE(win::replace_file_atomically(path, "old"));
  // The given 0700 wins over the 0600 the file had.
  ASSERT_TRUE(win::replace_file_atomically(path, "new", 0700));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0700));
}

TEST(atomic_file, FailureLeavesTheOldFileAndNoTemporaryFile) {
  test_support::temp_app_dir dir;
  const std::string path = dir.file("data").string();
  ASSERT_TRUE(win::replace_file_atomically(path, "old"));
  {
    // While the size limit is in force the write of "new" fails, and afterwards the old content
    // and the folder listing are unchanged.
    const test_support::file_size_limit full_disk(1);
    EXPECT_FALSE(win::replace_file_atomically(path, "new"));
  }
  EXPECT_EQ(dir.read_file("data"), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"data"});
  // A missing parent folder makes the call fail without creating that folder.
  EXPECT_FALSE(win::replace_file_atomically(dir.file("missing/data").string(), "x"));
  EXPECT_FALSE(fs::exists(dir.file("missing")));
}

// A folder others may write to (a misconfiguration): another user plants "<file>.tmp" as a link
// to a file of this user's that the write must not reach.
TEST(atomic_file, APlantedTemporaryLinkIsNeverFollowed) {
  test_support::temp_app_dir dir;
  fs::create_directory(dir.file("config"));
  // The test folder stays closed to others' writes while config is open to all.
  fs::permissions(dir.path(), fs::perms(0755));
  fs::permissions(dir.file("config"), fs::perms(0777));
  dir.write_file("secret", "root only");
  fs::permissions(dir.file("secret"), fs::perms(0600));
  dir.write_file("config/local.data", "old");
  fs::permissions(dir.file("config/local.data"), fs::perms(0640));
  const std::string link = dir.file("config/local.data.tmp").string();
  const std::string victim = dir.file("secret").string();
  const auto plant = [&] { return ::symlink(victim.c_str(), link.c_str()) == 0 ? 0 : 1; };
  if (test_support::can_act_as_other_user()) {
    ASSERT_EQ(test_support::run_as_other_user(plant), 0);
  } else {
    // Without root the link is planted by this user; the write must still not follow it.
    std::printf("planted by this user: acting as another user needs root\n");
    ASSERT_EQ(plant(), 0);
  }

  ASSERT_TRUE(win::replace_file_atomically(dir.file("config/local.data").string(), "page text"));
  // The link's target keeps its text and mode, and the real file gets the new text with its old
  // 0640.
  EXPECT_EQ(dir.read_file("secret"), "root only");
  EXPECT_EQ(fs::status(dir.file("secret")).permissions(), fs::perms(0600));
  EXPECT_EQ(dir.read_file("config/local.data"), "page text");
  EXPECT_EQ(fs::status(dir.file("config/local.data")).permissions(), fs::perms(0640));
  EXPECT_TRUE(fs::is_symlink(link)) << "the planted link is left alone";
}

}  // namespace
