#include "plugins/trellin/process_list.h"

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>

#include "plugins/trellin/test_seam.h"

namespace {

constexpr const char* proc_root = "/proc";

std::string base_name(const std::string& path) {
  auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string executable_name(const std::string& process_dir) {
  std::string target(4096, '\0');
  ssize_t length = readlink((process_dir + "/exe").c_str(), target.data(), target.size());
  if (length > 0) {
    target.resize(static_cast<std::size_t>(length));
    constexpr std::string_view deleted = " (deleted)";
    if (target.ends_with(deleted)) target.resize(target.size() - deleted.size());
    return base_name(target);
  }
  std::ifstream cmdline(process_dir + "/cmdline", std::ios::binary);
  std::string first_argument;
  std::getline(cmdline, first_argument, '\0');
  return base_name(first_argument);
}

bool is_process_id(const char* name) {
  if (!*name) return false;
  for (const char* c = name; *c; ++c) {
    if (!std::isdigit(static_cast<unsigned char>(*c))) return false;
  }
  return true;
}

bool list_proc_processes(std::vector<process_entry>& processes) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(proc_root), closedir);
  if (!dir) return false;
  while (const dirent* entry = readdir(dir.get())) {
    if (!is_process_id(entry->d_name)) continue;
    std::string name = executable_name(std::string(proc_root) + "/" + entry->d_name);
    if (!name.empty()) processes.push_back({static_cast<std::uint32_t>(std::stoul(entry->d_name)), std::move(name)});
  }
  return true;
}

process_listing resolve_listing() { return access(proc_root, R_OK) == 0 ? list_proc_processes : nullptr; }

// Resolved once when the library is loaded.
std::atomic<process_listing> g_listing{resolve_listing()};

}  // namespace

process_listing ProcessListing() { return g_listing.load(); }

extern "C" __attribute__((visibility("default"))) void TrellinSetProcessListingAvailable(bool available) {
  g_listing.store(available ? resolve_listing() : nullptr);
}
