#pragma once
// What another local account may try on the files behind a named object of root's: link them to
// a name of its own, lock them, keep them open, or put a file under the name first (its own, or
// another root program's file linked and renamed there). The account is `other_user` in a forked
// child, which keeps what it did (a link, a lock, a descriptor) until it is released.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/other_user.h"

namespace test_support {

enum class object_move { link, lock, hold_open, plant, rename_in };

struct object_attack {
  const char* what;
  object_move move;
  const char* suffix;  // "" the object, ".guard" its guard
};

// Moves on an object that lives: it must stay root's, found in time, and go with its last holder.
inline constexpr object_attack attacks_on_a_live_object[] = {
    {"links the object", object_move::link, ""},
    {"links the guard", object_move::link, ".guard"},
    {"locks the object", object_move::lock, ""},
    {"locks the guard", object_move::lock, ".guard"},
    {"holds the object open", object_move::hold_open, ""},
    {"holds the guard open", object_move::hold_open, ".guard"},
};

// Moves before root makes the object: none may be taken for an object of root's.
inline constexpr object_attack attacks_before_the_object[] = {
    {"plants the object", object_move::plant, ""},
    {"plants the guard", object_move::plant, ".guard"},
    {"renames another root program's file in as the object", object_move::rename_in, ""},
    {"renames another root program's file in as the guard", object_move::rename_in, ".guard"},
};

// A folder of the other user's in /dev/shm (where any account may make one): links and renames
// start there. Empty when it cannot be made.
inline std::string make_other_users_folder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 || chown(path.c_str(), other_user, other_user) != 0) return "";
  return path;
}

// Makes `attack` on `object_file` as the other user. `folder` is the other user's (above);
// `foreign_file`, for rename_in, a file of root's every account may read and write (another
// program's semaphore or shared memory). The child reports 1 when the move took, 0 when the
// system refused it, and keeps what it did until finished.
inline std::unique_ptr<child_as_user> attack_named_object(const object_attack& attack, const std::string& object_file,
                                                          const std::string& folder, const std::string& foreign_file) {
  const std::string target = object_file + attack.suffix;
  const bool guard = *attack.suffix != '\0';
  const std::string aside = folder + "/captured";
  return std::make_unique<child_as_user>(other_user, [=](const child_as_user::link_t& link) {
    int fd = -1;
    // A file put under the name is made to look in use: its maker's lock held on it.
    auto hold_as_maker = [&] {
      fd = open(target.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      return fd >= 0 && flock(fd, guard ? LOCK_EX : LOCK_SH) == 0;
    };
    bool took = false;
    switch (attack.move) {
      case object_move::link: took = ::link(target.c_str(), aside.c_str()) == 0; break;
      case object_move::lock:
        fd = open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        took = fd >= 0 && (flock(fd, LOCK_EX | LOCK_NB) == 0 || flock(fd, LOCK_SH | LOCK_NB) == 0);
        break;
      case object_move::hold_open:
        fd = open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        took = fd >= 0;
        break;
      case object_move::plant: {
        const int made = open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // A set, manual-reset event's state.
        const std::uint32_t state[2] = {1, 1};
        took = made >= 0 && fchmod(made, guard ? 0644 : 0666) == 0 && pwrite(made, state, sizeof state, 0) == sizeof state;
        if (made >= 0) close(made);
        took = took && hold_as_maker();
        break;
      }
      case object_move::rename_in:
        took = ::link(foreign_file.c_str(), aside.c_str()) == 0 && rename(aside.c_str(), target.c_str()) == 0 &&
               hold_as_maker();
        break;
    }
    link.report(took ? 1 : 0);
    link.wait_for_release();
    if (fd >= 0) close(fd);
    return 0;
  });
}

}  // namespace test_support
