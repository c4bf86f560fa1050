// trellin.so, the library the host loads. It serves the host from trellin_core.so in its own
// folder, which holds the plug-in and its worker, and the host's unload runs this library's
// destructor, which stops the core's worker and frees its objects.
//
// The core is loaded from a sealed in-memory copy of the installed file, never from the file:
// the core's code stays mapped once loaded (the host's calls enter it directly, so a call begun
// before an unload returns through mapped code), and an updater that rewrites or replaces the
// installed file after an unload must neither change code the host still maps nor go unseen by
// the next load. A copy is loaded by the name "/proc/self/fd/N" of its descriptor, which stays
// open, so that the name stays the copy's; a later load takes a loaded copy of the same content
// that serves no other load, so copies are bounded by the versions loaded and the copies of
// the plug-in loaded at once.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/win/core/debug_output.h"
#include "platform/win/core/trusted_file.h"
#include "plugins/trellin/contained.h"
#include "plugins/trellin/core_entry.h"

namespace {

struct core_library {
  void* handle = nullptr;
  decltype(&TrellinCoreInterface) plugin = nullptr;
  decltype(&TrellinCoreUnload) unload = nullptr;
};

core_library g_core;  // empty when the core was refused

// The core runs with the host's rights: it is trusted as the programs trust a file for its owner.
constexpr win::file_trust core_trust{win::file_trust::owner::this_user_or_root, win::file_trust::others::read};
constexpr const char* copy_name = "trellin_core.so";
constexpr const char* fd_folder = "/proc/self/fd/";
constexpr int copy_seals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

void refuse(const std::string& why) { OutputDebugStringA(("trellin: " + why + "; GetInterface answers null\n").c_str()); }

std::string error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

template <typename F>
F entry(void* core, const char* name) {
  return reinterpret_cast<F>(dlsym(core, name));
}

// trellin_core.so in this library's folder.
std::string core_path() {
  Dl_info self{};
  if (!dladdr(reinterpret_cast<void*>(&core_path), &self) || !self.dli_fname) return {};
  std::error_code error;
  const auto folder = std::filesystem::absolute(self.dli_fname, error).parent_path();
  return error ? std::string() : (folder / "trellin_core.so").string();
}

// The installed core, opened to be copied: never through a link, never waiting (a FIFO there
// would hold the system's loader, and its lock, for good). -1 with `why` set when refused.
int open_installed_core(const std::string& path, std::string& why) {
  const int fd = win::open_trusted_file(path, O_RDONLY, win::any_regular_file);
  if (fd < 0) {
    why = path + (errno == EPERM ? " is a link or not a regular file" : ": " + error_text(errno));
    return -1;
  }
  struct stat status {};
  const char* refusal = fstat(fd, &status) == 0 ? win::trust_refusal(status, core_trust) : "cannot be examined";
  if (!refusal) return fd;
  why = path + ": " + refusal;
  close(fd);
  return -1;
}

bool write_all(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// A sealed in-memory copy of `installed`, read from its start; -1 with `why` set on failure.
int copy_to_memory(int installed, std::string& why) {
  const int copy = memfd_create(copy_name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (copy < 0) {
    why = "no in-memory copy of the core: " + error_text(errno);
    return -1;
  }
  char buffer[16384];
  for (;;) {
    const ssize_t got = read(installed, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0 && fcntl(copy, F_ADD_SEALS, copy_seals) == 0) return copy;
    if (got <= 0 || !write_all(copy, buffer, static_cast<std::size_t>(got))) break;
  }
  why = "the core could not be copied: " + error_text(errno);
  close(copy);
  return -1;
}

bool same_content(int one, int other) {
  struct stat one_status {}, other_status {};
  if (fstat(one, &one_status) != 0 || fstat(other, &other_status) != 0) return false;
  if (one_status.st_size != other_status.st_size) return false;
  char one_bytes[4096], other_bytes[4096];
  for (off_t at = 0; at < one_status.st_size;) {
    const ssize_t got = pread(one, one_bytes, sizeof one_bytes, at);
    if (got <= 0 || pread(other, other_bytes, static_cast<std::size_t>(got), at) != got) return false;
    if (std::memcmp(one_bytes, other_bytes, static_cast<std::size_t>(got)) != 0) return false;
    at += got;
  }
  return true;
}

std::string fd_name(int fd) { return fd_folder + std::to_string(fd); }

// The names of the libraries loaded in this process.
std::vector<std::string> loaded_names() {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* names) {
        // The system's loader is inside its lock here: nothing may leave this call.
        return run_contained([&] { static_cast<std::vector<std::string>*>(names)->emplace_back(info->dlpi_name); }) ? 0 : 1;
      },
      &names);
  return names;
}

// The descriptor of a copy of a core loaded by its name, or -1 when `name` is none.
int loaded_copy(const std::string& name) {
  const std::string prefix = fd_folder;
  if (name.compare(0, prefix.size(), prefix) != 0) return -1;
  const std::string number = name.substr(prefix.size());
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || number.size() > 9) return -1;
  const int fd = std::stoi(number);
  if (fcntl(fd, F_GET_SEALS) != copy_seals) return -1;
  char target[64];
  const ssize_t length = readlink(name.c_str(), target, sizeof target);
  const std::string expected = std::string("/memfd:") + copy_name + " (deleted)";
  return length >= 0 && std::string(target, static_cast<std::size_t>(length)) == expected ? fd : -1;
}

// Makes the loaded core serve the host; empty, else why it cannot.
std::string take(void* core) {
  const auto plugin = entry<decltype(&TrellinCoreInterface)>(core, "TrellinCoreInterface");
  const auto load = entry<decltype(&TrellinCoreLoad)>(core, "TrellinCoreLoad");
  const auto unload = entry<decltype(&TrellinCoreUnload)>(core, "TrellinCoreUnload");
  if (!plugin || !load || !unload) return "it lacks an entry of the core";
  if (!load()) return "it serves another load";
  g_core = {core, plugin, unload};
  return {};
}

// A descriptor closed when it goes, unless kept.
class owned_descriptor {
 public:
  explicit owned_descriptor(int fd) : m_fd(fd) {}
  ~owned_descriptor() {
    if (m_fd >= 0) close(m_fd);
  }
  owned_descriptor(const owned_descriptor&) = delete;
  owned_descriptor& operator=(const owned_descriptor&) = delete;

  int get() const { return m_fd; }
  void reset(int fd) {
    if (m_fd >= 0) close(m_fd);
    m_fd = fd;
  }
  void keep() { m_fd = -1; }

 private:
  int m_fd;
};

// Serves the host from a copy of the installed core; empty, else why it cannot.
std::string serve_from_core() {
  const std::string path = core_path();
  if (path.empty()) return "the folder of trellin.so is unknown";
  std::string why;
  const owned_descriptor installed(open_installed_core(path, why));
  if (installed.get() < 0) return why;
  owned_descriptor copy(copy_to_memory(installed.get(), why));
  if (copy.get() < 0) return why;

  const std::vector<std::string> loaded = loaded_names();
  for (const std::string& name : loaded) {
    const int earlier = loaded_copy(name);
    if (earlier < 0 || !same_content(earlier, copy.get())) continue;
    void* core = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (core && take(core).empty()) return {};
    if (core) dlclose(core);
  }
  // A name already loaded (the host closed a copy's descriptor) would reach that library.
  while (copy.get() >= 0 && std::find(loaded.begin(), loaded.end(), fd_name(copy.get())) != loaded.end()) {
    copy.reset(fcntl(copy.get(), F_DUPFD_CLOEXEC, copy.get() + 1));
  }
  if (copy.get() < 0) return "no descriptor for the core's copy: " + error_text(errno);
  void* core = dlopen(fd_name(copy.get()).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!core) {
    const char* error = dlerror();
    return path + ": " + (error ? error : "cannot be loaded");
  }
  why = take(core);
  if (why.empty()) {
    copy.keep();  // open for good: its name is the loaded copy's
    return {};
  }
  dlclose(core);
  return path + ": " + why;
}

__attribute__((constructor)) void load_core() {
  std::string why;
  if (!run_contained([&] { why = serve_from_core(); })) why = "out of memory";
  if (!why.empty()) run_contained([&] { refuse(why); });
}

__attribute__((destructor)) void release_core() {
  if (!g_core.handle) return;
  g_core.unload();
  dlclose(g_core.handle);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) IPlugin* GetInterface() {
  return g_core.plugin ? g_core.plugin() : nullptr;
}
