#include "tests/support/process_tree.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace test_support {
namespace {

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
  const auto after_name = text.rfind(')');
  std::vector<std::string> fields;
  if (after_name == std::string::npos) return fields;
  std::istringstream rest(text.substr(after_name + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

std::vector<pid_t> process_tree(pid_t root) {
  std::vector<pid_t> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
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

long pss_kib(pid_t pid) {
  std::istringstream in(proc_text(pid, "smaps_rollup"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  }
  return 0;
}

double cpu_seconds(pid_t pid) {
  const auto fields = stat_fields(pid);
  if (fields.size() < 13) return 0;
  return double(std::stoul(fields[11]) + std::stoul(fields[12])) / double(sysconf(_SC_CLK_TCK));  // utime, stime
}

std::string executable_name(pid_t pid) {
  std::error_code gone;
  return std::filesystem::read_symlink(proc_path(pid, "exe"), gone).filename().string();
}

}  // namespace test_support
