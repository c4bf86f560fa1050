/*
 * Reads facts about processes from /proc for tests. This covers the stat fields after the command
 * name, the descendants of a process found through parent links, and counts of descriptors,
 * sockets and threads. It also covers memory figures (status lines, PSS, and distinct physical
 * frames through pagemap) and CPU time. A vanished process gives empty, zero or -1 results rather
 * than an error.
 */
#include "tests/support/process_tree.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unordered_set>

namespace test_support {
namespace {

// Since stat_fields starts after the command name, field 0 is the state and field 1 the parent
// pid. A process that is gone gives 0.
pid_t parent_of(pid_t pid) {
  const auto fields = stat_fields(pid);
  return fields.size() < 2 ? 0 : std::stoi(fields[1]);
}

std::string proc_path(pid_t pid, const char* entry) { return "/proc/" + std::to_string(pid) + "/" + entry; }

// The text of a /proc file of `pid`; "" when the process is gone, also when it ends while the
// file is read (the read then fails, and the file stream throws).
std::string proc_text(pid_t pid, const char* entry) {
  try {
    std::ifstream in(proc_path(pid, entry));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

}  // namespace

std::vector<std::string> stat_fields(pid_t pid) {
  const std::string text = proc_text(pid, "stat");
  // The last ')' is used because the name in parentheses may itself contain spaces or ')': "42 (a)
  // b) S 1 ..." gives "S", "1", ...
  const auto after_name = text.rfind(')');
  std::vector<std::string> fields;
  if (after_name == std::string::npos) return fields;
  std::istringstream rest(text.substr(after_name + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

std::vector<pid_t> process_tree(pid_t root) {
  std::vector<pid_t> tree{root};
  // /proc is rescanned until a pass adds nothing. A child listed before its parent is then caught
  // on a later pass, and the find check adds each pid once.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      // Skips entries that are not pids, such as "self".
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = std::stoi(name);
      if (std::find(tree.begin(), tree.end(), pid) == tree.end() &&
          std::find(tree.begin(), tree.end(), parent_of(pid)) != tree.end()) {
        tree.push_back(pid);
        grew = true;
      }
    }
  }
  return tree;
}

long status_number(pid_t pid, const std::string& field) {
  std::istringstream in(proc_text(pid, "status"));
  for (std::string line; std::getline(in, line);) {
    // "VmRSS:\t  10240 kB" yields 10240, because stol skips the blanks and stops at " kB". A
    // missing field gives -1.
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

long open_descriptors(pid_t pid) {
  std::error_code error;
  long count = 0;
  // An unreadable or vanished fd folder stops the loop, leaving the count at what was seen, 0 at
  // the start.
  for (auto it = std::filesystem::directory_iterator(proc_path(pid, "fd"), error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

std::vector<pid_t> live_web_processes(pid_t root) {
  std::vector<pid_t> found;
  for (pid_t process : process_tree(root)) {
    const auto fields = stat_fields(process);
    // Excludes zombies and processes whose stat could not be read.
    if (!fields.empty() && fields[0] != "Z" && executable_name(process) == "WebKitWebProcess") found.push_back(process);
  }
  return found;
}

int receive_queue_threads(pid_t pid) {
  int count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(proc_path(pid, "task"), error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::string name;
    std::getline(std::ifstream(it->path() / "comm"), name);
    // comm holds the thread's name.
    if (name.find("ReceiveQueue") != std::string::npos) ++count;
  }
  return count;
}

std::set<std::string> open_sockets(pid_t pid) {
  std::error_code error;
  std::set<std::string> sockets;
  for (auto it = std::filesystem::directory_iterator(proc_path(pid, "fd"), error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::error_code unreadable;
    std::string target = std::filesystem::read_symlink(it->path(), unreadable).string();
    // Targets read like "socket:[12345]", and the set counts a socket shared by two descriptors
    // once.
    if (target.starts_with("socket:")) sockets.insert(std::move(target));
  }
  return sockets;
}

long pss_kib(pid_t pid) {
  std::istringstream in(proc_text(pid, "smaps_rollup"));
  for (std::string line; std::getline(in, line);) {
    // The value is in kB. A missing line gives 0 here, unlike status_number's -1.
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  }
  return 0;
}

// Each physical frame is counted once across all the processes, so pages they share are not
// counted twice.
long distinct_resident_kib(const std::vector<pid_t>& processes) {
  const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  // In a pagemap entry, bit 63 marks the page present and bits 0-54 hold its frame number.
  constexpr std::uint64_t present = std::uint64_t{1} << 63;
  constexpr std::uint64_t frame_bits = (std::uint64_t{1} << 55) - 1;
  std::unordered_set<std::uint64_t> frames;
  for (pid_t pid : processes) {
    // Read with pread: the file takes whole entries only, which a stream's buffer does not keep to.
    const int pagemap = open(proc_path(pid, "pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (pagemap < 0) continue;
    std::istringstream smaps(proc_text(pid, "smaps"));
    unsigned long long start = 0, end = 0;
    for (std::string line; std::getline(smaps, line);) {
      unsigned long long from = 0, to = 0;
      long rss_kib = 0;
      // A mapping header such as "400000-402000 r-xp ..." sets the range for the Rss line after
      // it. With 4096-byte pages that is 2 entries, read at offset 0x400 * 8.
      if (std::sscanf(line.c_str(), "%llx-%llx ", &from, &to) == 2) {
        start = from;
        end = to;
      } else if (std::sscanf(line.c_str(), "Rss: %ld", &rss_kib) == 1 && rss_kib > 0) {
        // Only mappings that hold pages are read: the engine reserves address space by the gigabyte.
        std::vector<std::uint64_t> entries((end - start) / page);
        const ssize_t bytes = pread(pagemap, entries.data(), entries.size() * sizeof(std::uint64_t),
                                    static_cast<off_t>(start / page * sizeof(std::uint64_t)));
        // A short read keeps only the whole entries it returned.
        entries.resize(bytes > 0 ? static_cast<std::size_t>(bytes) / sizeof(std::uint64_t) : 0);
        for (const std::uint64_t entry : entries)
          if (entry & present) frames.insert(entry & frame_bits);
      }
    }
    close(pagemap);
  }
  // For example, 1000 frames of 4096 bytes give 4000 KiB.
  return static_cast<long>(frames.size() * page / 1024);
}

double cpu_seconds(pid_t pid) {
  const auto fields = stat_fields(pid);
  if (fields.size() < 13) return 0;
  // utime and stime are counted in clock ticks: 150 + 50 ticks at 100 per second give 2.0 s.
  return double(std::stoul(fields[11]) + std::stoul(fields[12])) / double(sysconf(_SC_CLK_TCK));  // utime, stime
}

std::string executable_name(pid_t pid) {
  std::error_code gone;
  // The last part of the exe link. It is empty when the process is gone or the link cannot be
  // read.
  return std::filesystem::read_symlink(proc_path(pid, "exe"), gone).filename().string();
}

}  // namespace test_support
