#pragma once
// Opening a file at a name someone else may have put something under: never through a link at
// the name, never waiting (a FIFO or device is not waited on), and kept only when the open
// descriptor shows a regular file that the caller's trust rule accepts.
// A file trusted for its owner has a single link: a second name is one another user may have
// made (a file in a folder others can write, /dev/shm or /tmp, can be linked by any user who
// may read and write it), and such a file stands for no one's trust.
#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace win {

struct file_trust {
  enum class owner { anyone, this_user, this_user_or_root, root };
  // What the file's group and other users may do with it: at most read it, or write it too.
  enum class others { nothing, read, write };
  owner owned_by;
  others others_may;
};

// Any regular file, whoever made it and whoever may write it.
inline constexpr file_trust any_regular_file{file_trust::owner::anyone, file_trust::others::write};

// Why `trust` refuses the file of `status` ("not a regular file", "more than one link", ...);
// null when it accepts it.
const char* trust_refusal(const struct stat& status, file_trust trust);

// Whether `status` is that of a regular file `trust` accepts.
bool is_trusted_file(const struct stat& status, file_trust trust);

// Opens `path` with `flags` (O_CREAT with `mode` makes a missing file): the descriptor, or -1 with
// errno ENOENT when nothing is there, EPERM when what is there is a link, no regular file or
// refused by `trust`, or the errno of the failed open.
int open_trusted_file(const std::string& path, int flags, file_trust trust, mode_t mode = 0);

// Makes a new file at `path` (nothing there is opened or followed) open with `flags`, its mode
// `mode` exactly: made with `mode` under the umask, so never open to more than `mode`, then set
// to it. -1 with errno (EEXIST when something is at the name) on failure.
int create_new_file(const std::string& path, int flags, mode_t mode);

// The whole of the file at `path`, opened as above to read; nullopt (errno set) when that or the
// reading fails.
std::optional<std::string> read_trusted_file(const std::string& path, file_trust trust);

}  // namespace win
