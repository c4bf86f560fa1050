#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "platform/win/detail/session_files.h"
#include "platform/win/detail/window_numbers.h"
#include "platform/win/core/session.h"

namespace win::detail {
namespace {

// Numbers are taken from the session's counter in blocks, to touch the file rarely.
constexpr std::uint32_t block_size = 64;
constexpr std::uint32_t first_number = 0x10000;
constexpr std::uint32_t last_number = 0xFFFFFF00;

std::uint32_t take_block() {
  std::uint32_t start = 0;
  const bool done = update_session_file("window-numbers", [&start](std::string& counter) {
    std::uint64_t next = std::strtoull(counter.c_str(), nullptr, 10);
    if (next < first_number || next > last_number) next = first_number;
    start = static_cast<std::uint32_t>(next);
    counter = std::to_string(next + block_size);
    return true;
  });
  if (done && start) return start;
  // Without a session folder numbers are only unique in this process.
  static std::uint32_t local_next = first_number;
  start = local_next;
  local_next += block_size;
  return start;
}

}  // namespace

std::uint32_t allocate_window_number() {
  static std::mutex mutex;
  static std::uint32_t next = 0;
  static std::uint32_t end = 0;
  static std::string block_session;  // the session folder the block was taken from
  std::lock_guard lock(mutex);
  std::string session = session_directory();
  if (next == end || session != block_session) {
    next = take_block();
    end = next + block_size;
    block_session = std::move(session);
  }
  return next++;
}

}  // namespace win::detail
