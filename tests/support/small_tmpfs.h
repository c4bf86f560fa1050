#pragma once
// A small tmpfs over a folder, for tests of a full disk. Only in a mount namespace of the test's
// own (isolation.h: shared_memory or processes, which need root), so that no other process
// sees it; unmounted at the end.
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/isolation.h"

namespace test_support {

class small_tmpfs {
 public:
  small_tmpfs(std::filesystem::path folder, std::uint64_t bytes) : folder_(std::move(folder)) {
    if (!(isolated() & (isolate::shared_memory | isolate::processes))) return;
    std::filesystem::create_directories(folder_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~small_tmpfs() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  small_tmpfs(const small_tmpfs&) = delete;
  small_tmpfs& operator=(const small_tmpfs&) = delete;

  bool mounted() const { return mounted_; }
  static constexpr const char* why_not = "needs root and a mount namespace of the test's own";

  // The bytes in use on it.
  std::uint64_t used_bytes() const {
    struct statvfs status {};
    if (::statvfs(folder_.c_str(), &status) != 0) return 0;
    return static_cast<std::uint64_t>(status.f_blocks - status.f_bfree) * status.f_frsize;
  }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

}  // namespace test_support
