#pragma once
// A shared-memory file (object_names.h) that lives, like a Windows named object, only as long
// as some process holds it. Each holder keeps a shared flock on the object; an object nobody
// holds (its last holder was killed) counts as absent and is removed at the next open. Opens and
// the last close of one name are serialised by an exclusive flock on a companion "<path>.guard".
// No lock is waited on for more than a second (any process that can open a file can hold its
// flock): an open that does not get its locks by then fails with ETIMEDOUT.
// Files are opened without following a link and without waiting (a FIFO never blocks), and
// only a regular file with a single link is used. Per-user objects and their guards are created
// 0600 and used only when this user owns them with that mode; machine-wide objects are created
// 0666 (every user reads and writes them) and their guards 0644 (a lock needs no more), each
// with its final mode from the start, and used only when this user or root made them with that
// mode. An object that loses its name is retired first (mode 0), so that a link another user
// made to it is never trusted as an object. Anything else under a name is removed, or, when it
// cannot be, refused (EACCES) to a create and no object (ENOENT) to an open of a machine-wide
// name, with a line on stderr once for that name.

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

namespace win {

class shared_object {
 public:
  enum class open_mode { create_or_open, open_existing };

  struct request {
    std::string path;           // from shared_object_path()
    open_mode mode = open_mode::open_existing;
    std::size_t size = 0;       // size of a newly created object
    std::string initial_bytes;  // written at the start of a newly created object, before anyone sees it
    bool read_only = false;     // this holder only reads
    bool machine_wide = false;  // readable and writable by every user
  };

  struct result {
    std::shared_ptr<shared_object> object;  // null on failure
    bool created = false;                   // false: an existing object was opened
    int error = 0;                          // errno value on failure
  };

  static result open(const request& request);

  ~shared_object();
  shared_object(const shared_object&) = delete;
  shared_object& operator=(const shared_object&) = delete;

  int fd() const { return fd_; }
  std::size_t size() const { return size_; }
  bool read_only() const { return read_only_; }

 private:
  shared_object(const request& request, int fd, std::size_t size)
      : path_(request.path), fd_(fd), size_(size), read_only_(request.read_only),
        machine_wide_(request.machine_wide) {}

  std::string path_;
  int fd_;
  std::size_t size_;
  bool read_only_;
  bool machine_wide_;
};

}  // namespace win
