#pragma once
// A shared-memory file (object_names.h) that lives, like a Windows named object, only as long
// as some process holds it. Each holder keeps a shared flock on the object; an object nobody
// holds (its last holder was killed) counts as absent and is removed at the next open. Opens and
// the last close of one name are serialised by an exclusive flock on a companion "<path>.guard".
// No lock is waited on for more than a second (any process of the user can hold its objects'
// flocks): an open that does not get its locks by then fails with ETIMEDOUT.
// Objects and guards live in folders no other account can enter (object_names.h). They are made
// 0600, from the start, and opened without following a link and without waiting (a FIFO never
// blocks); only a regular file of this user's alone with a single link is used. Anything else
// under a name has its name removed.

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
  // Holds nothing until open gives it its descriptor.
  explicit shared_object(const request& request)
      : path_(request.path), guard_path_(request.path + ".guard"), read_only_(request.read_only) {}

  std::string path_;
  std::string guard_path_;  // made once here: closing allocates nothing
  int fd_ = -1;
  std::size_t size_ = 0;
  bool read_only_;
};

}  // namespace win
