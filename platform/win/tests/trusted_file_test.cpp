// Opening files at names others may have planted: only a regular file the caller's rule trusts
// is opened, nothing is followed or waited on.
#include "platform/win/core/trusted_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "tests/support/other_user.h"
#include "tests/support/temp_app_dir.h"

namespace {

using owner = win::file_trust::owner;
using others = win::file_trust::others;

enum class planted {
  own_private,
  own_readable,
  own_group_writable,
  own_open_to_all,
  own_with_second_link,
  others_file,
  link,
  fifo,
  folder
};

// Puts `kind` at `path` with the text "text" where it is a file; false when it cannot.
bool plant(planted kind, const std::string& path, const std::string& elsewhere) {
  const auto file_with_mode = [&](mode_t mode) {
    // The file is created 0600 and then set with fchmod. The umask applies only to the creation
    // mode, so the final bits are exactly `mode`. O_EXCL makes planting fail if anything already
    // sits at path.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // The four bytes written are what a trusted read must return.
    const bool made = fd >= 0 && ::write(fd, "text", 4) == 4 && ::fchmod(fd, mode) == 0;
    if (fd >= 0) ::close(fd);
    return made;
  };
  switch (kind) {
    case planted::own_private: return file_with_mode(0600);
    case planted::own_readable: return file_with_mode(0644);
    case planted::own_group_writable: return file_with_mode(0660);
    case planted::own_open_to_all: return file_with_mode(0666);
    // The hard link at `elsewhere` raises the file's link count to 2.
    case planted::own_with_second_link: return file_with_mode(0600) && ::link(path.c_str(), elsewhere.c_str()) == 0;
    case planted::others_file:
      // Changing the owner to another user needs privilege. Cases that depend on it are skipped
      // when can_act_as_other_user() is false.
      return file_with_mode(0644) && ::chown(path.c_str(), test_support::other_user, test_support::other_user) == 0;
    case planted::link:
      // The real file is moved to `elsewhere`, and path becomes a symbolic link to it. Path
      // therefore names a link to the user's own 0600 file.
      return file_with_mode(0600) && ::rename(path.c_str(), elsewhere.c_str()) == 0 &&
             ::symlink(elsewhere.c_str(), path.c_str()) == 0;
    // Opening a FIFO for reading blocks until a writer appears, which is why each read runs in a
    // child.
    case planted::fifo: return ::mkfifo(path.c_str(), 0600) == 0;
    case planted::folder: return ::mkdir(path.c_str(), 0700) == 0;
  }
  // Only reached for a value outside the listed enumerators.
  return false;
}

TEST(TrustedFile, OnlyARegularFileTheRuleTrustsIsRead) {
  const win::file_trust own_private{owner::this_user, others::nothing};
  const win::file_trust own_or_roots_unwritable{owner::this_user_or_root, others::read};
  struct trust_case {
    const char* what;
    planted kind;
    win::file_trust trust;
    bool read;  // false: refused with EPERM
    bool needs_another_user;
  };
  const trust_case cases[] = {
      {"the user's private file", planted::own_private, own_private, true, false},
      {"the user's file others may read, for a private rule", planted::own_readable, own_private, false, false},
      {"the user's file others may read", planted::own_readable, own_or_roots_unwritable, true, false},
      {"the user's file its group may write", planted::own_group_writable, own_or_roots_unwritable, false, false},
      {"the user's file all may write", planted::own_open_to_all, own_or_roots_unwritable, false, false},
      {"the user's file all may write, for any regular file", planted::own_open_to_all, win::any_regular_file, true,
       false},
      {"the user's private file with a second link", planted::own_with_second_link, own_private, false, false},
      {"the user's file with a second link, for any regular file", planted::own_with_second_link,
       win::any_regular_file, true, false},
      {"another user's file", planted::others_file, own_or_roots_unwritable, false, true},
      {"another user's file, for any regular file", planted::others_file, win::any_regular_file, true, true},
      {"another user's file, for root's files", planted::others_file, {owner::root, others::read}, false, true},
      {"a link to the user's private file", planted::link, win::any_regular_file, false, false},
      {"a FIFO", planted::fifo, win::any_regular_file, false, false},
      {"a folder", planted::folder, win::any_regular_file, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases needing another user's file are reported as skipped and left out, not failed.
    if (c.needs_another_user && !test_support::can_act_as_other_user()) {
      std::printf("skipped %s: needs root to plant another user's file\n", c.what);
      continue;
    }
    // A fresh directory for each case, so the O_EXCL create and the "elsewhere" name never meet a
    // file from an earlier case.
    test_support::temp_app_dir dir;
    const std::string path = dir.file("planted").string();
    ASSERT_TRUE(plant(c.kind, path, dir.file("elsewhere").string()));
    // Run in a child, so that an open that waits (for a FIFO's writer) fails instead of hanging.
    const int result = test_support::run_in_child(
        [&] {
          // errno is cleared first, so a value left from earlier cannot pass the EPERM check.
          errno = 0;
          const auto text = win::read_trusted_file(path, c.trust);
          if (c.read) return text == "text" ? 0 : 1;
          // Child exit 0 is a pass, 1 means an expected read did not return "text", and 2 means a
          // refusal came without EPERM. The assertion message reads -1 as a child that blocked
          // past the 20 s limit.
          return !text && errno == EPERM ? 0 : 2;
        },
        std::chrono::seconds(20));
    EXPECT_EQ(result, 0) << "1: not read, 2: not refused with EPERM, -1: blocked";
  }
  test_support::temp_app_dir dir;
  // errno is reset again, so ENOENT must come from this call.
  errno = 0;
  EXPECT_FALSE(win::read_trusted_file(dir.file("missing").string(), win::any_regular_file));
  EXPECT_EQ(errno, ENOENT) << "a missing file is told apart from a refused one";
}

}  // namespace
