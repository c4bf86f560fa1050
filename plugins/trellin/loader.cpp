// trellin.so, the library the host loads. It serves the host from trellin_core.so in its own
// folder, which holds the plug-in and its worker, and the host's unload runs this library's
// destructor, which stops the core's worker and frees its objects.
//
// The core is loaded from a sealed in-memory copy of the installed file, never from the file:
// the core's code stays mapped once loaded (the host's calls enter it directly, so a call begun
// before an unload returns through mapped code), and an updater that rewrites or replaces the
// installed file after an unload must neither change code the host still maps nor go unseen by
// the next load. A copy is loaded only when it is a whole shared library of this machine's kind
// and the file did not change while it was copied. It is loaded by the name "/proc/self/fd/N" of
// its descriptor, which stays open; a loaded copy is known by the in-memory file it maps (a host
// may close the descriptor, and the number then names another file). A later load takes a loaded
// copy of the same content that serves no other load, and a process keeps a few copies at most.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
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
// The copies of the core a process keeps loaded: each stays for good, so a core whose bytes
// change on every load would otherwise grow the process's memory and descriptors without end.
constexpr std::size_t most_copies = 8;

void refuse(const std::string& why) { OutputDebugStringA(("trellin: " + why + "; GetInterface answers null\n").c_str()); }

std::string error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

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
  // Kept open: no longer closed here.
  int release() { return std::exchange(m_fd, -1); }

 private:
  int m_fd;
};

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

// The largest core copied: a copy is held in memory for good, and the core is far smaller.
constexpr off_t largest_core = off_t{64} << 20;

bool same_modification(const struct stat& before, const struct stat& after) {
  return before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
         before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
}

// A sealed in-memory copy of `installed`, read from its start, taken only when the file's size
// and modification time are the same after the copy as before it and the copy holds that size
// (an updater rewriting it in place meanwhile leaves a mixed or short copy); -1 with `why` set
// otherwise.
int copy_to_memory(int installed, std::string& why) {
  struct stat before {};
  if (fstat(installed, &before) != 0) {
    why = "cannot be examined: " + error_text(errno);
    return -1;
  }
  if (before.st_size > largest_core) {
    why = "is larger than " + std::to_string(largest_core) + " bytes";
    return -1;
  }
  owned_descriptor copy(memfd_create(copy_name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (copy.get() < 0) {
    why = "no in-memory copy of the core: " + error_text(errno);
    return -1;
  }
  off_t copied = 0;
  char buffer[16384];
  for (;;) {
    const ssize_t got = read(installed, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) break;
    if (got < 0 || !write_all(copy.get(), buffer, static_cast<std::size_t>(got))) {
      why = "could not be copied: " + error_text(errno);
      return -1;
    }
    copied += got;
    if (copied > before.st_size) break;  // it grows: changed
  }
  struct stat after {};
  if (fstat(installed, &after) != 0 || copied != before.st_size || !same_modification(before, after)) {
    why = "changed while it was copied";
    return -1;
  }
  if (fcntl(copy.get(), F_ADD_SEALS, copy_seals) != 0) {
    why = "could not be copied: " + error_text(errno);
    return -1;
  }
  return copy.release();
}

// This library's own ELF header (the linker's symbol): the core must be of the same kind.
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((visibility("hidden")));

bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) { return offset <= size && length <= size - offset; }

// Reads `count` entries of `fd` from `offset`, which must lie within its `size` bytes.
template <typename Entry>
bool read_table(int fd, std::uint64_t size, std::uint64_t offset, std::uint64_t count, std::vector<Entry>& entries) {
  if (count > size / sizeof(Entry) || !within(offset, count * sizeof(Entry), size)) return false;
  entries.resize(count);
  const std::size_t bytes = count * sizeof(Entry);
  return pread(fd, entries.data(), bytes, static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes);
}

// Why the copy `fd` is no whole shared library of the kind this one is (every loadable segment
// and every section within the file, and the headers that tell where they lie); null when it is
// one. The system's loader maps a segment that ends beyond the file and dies on touching it.
const char* elf_refusal(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return "cannot be examined";
  const auto size = static_cast<std::uint64_t>(status.st_size);
  std::vector<ElfW(Ehdr)> header;
  if (!read_table(fd, size, 0, 1, header)) return "is shorter than an ELF header";
  const ElfW(Ehdr)& core = header.front();
  if (std::memcmp(core.e_ident, ELFMAG, SELFMAG) != 0) return "is not an ELF file";
  if (core.e_ident[EI_CLASS] != __ehdr_start.e_ident[EI_CLASS] || core.e_ident[EI_DATA] != __ehdr_start.e_ident[EI_DATA] ||
      core.e_machine != __ehdr_start.e_machine) {
    return "is built for another kind of machine";
  }
  if (core.e_type != ET_DYN) return "is not a shared library";
  if (core.e_phentsize != sizeof(ElfW(Phdr)) || (core.e_shoff != 0 && core.e_shentsize != sizeof(ElfW(Shdr)))) {
    return "has headers of an unknown size";
  }
  std::vector<ElfW(Phdr)> segments;
  if (!read_table(fd, size, core.e_phoff, core.e_phnum, segments)) return "is cut short: its program headers end beyond it";
  for (const ElfW(Phdr)& segment : segments) {
    if (segment.p_type == PT_LOAD && !within(segment.p_offset, segment.p_filesz, size)) {
      return "is cut short: a loadable segment ends beyond it";
    }
  }
  if (core.e_shoff == 0) return nullptr;
  std::vector<ElfW(Shdr)> sections;
  // Past 0xff00 sections the count is the first section's size.
  if (!read_table(fd, size, core.e_shoff, 1, sections) ||
      !read_table(fd, size, core.e_shoff, core.e_shnum != 0 ? core.e_shnum : sections.front().sh_size, sections)) {
    return "is cut short: its section headers end beyond it";
  }
  for (const ElfW(Shdr)& section : sections) {
    if (section.sh_type != SHT_NOBITS && !within(section.sh_offset, section.sh_size, size)) {
      return "is cut short: a section ends beyond it";
    }
  }
  return nullptr;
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

// A library loaded in this process: the name it was loaded by, and where its first loadable
// segment is mapped.
struct loaded_object {
  std::string name;
  std::uintptr_t first_segment = 0;
};

std::vector<loaded_object> loaded_objects() {
  std::vector<loaded_object> objects;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* objects) {
        // The system's loader is inside its lock here: nothing may leave this call.
        return run_contained([&] {
          loaded_object object{info->dlpi_name};
          for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
            if (info->dlpi_phdr[i].p_type != PT_LOAD) continue;
            const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
            object.first_segment = (info->dlpi_addr + info->dlpi_phdr[i].p_vaddr) & ~(page - 1);
            break;
          }
          static_cast<std::vector<loaded_object>*>(objects)->push_back(std::move(object));
        }) ? 0 : 1;
      },
      &objects);
  return objects;
}

// A copy of the core loaded in this process: the name it was loaded by and its in-memory file.
struct loaded_copy {
  std::string name;
  dev_t device;
  ino_t inode;
};

// The copies of the core among `objects`, known by the in-memory file their first segment maps.
std::vector<loaded_copy> loaded_copies(const std::vector<loaded_object>& objects) {
  const std::string copy_file = std::string("/memfd:") + copy_name + " (deleted)";
  std::vector<loaded_copy> copies;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    unsigned long start = 0, inode = 0;
    unsigned major = 0, minor = 0;
    int path_at = -1;
    if (std::sscanf(line.c_str(), "%lx-%*x %*s %*x %x:%x %lu %n", &start, &major, &minor, &inode, &path_at) != 4) continue;
    if (path_at < 0 || line.compare(static_cast<std::size_t>(path_at), std::string::npos, copy_file) != 0) continue;
    for (const loaded_object& object : objects) {
      if (object.first_segment == start) copies.push_back({object.name, makedev(major, minor), inode});
    }
  }
  return copies;
}

// The descriptor this loader kept open for `copy`, or -1 when it is gone: a host may close it,
// and its number then names another file, a later copy's included.
int kept_descriptor(const loaded_copy& copy) {
  const std::string prefix = fd_folder;
  if (copy.name.compare(0, prefix.size(), prefix) != 0) return -1;
  const std::string number = copy.name.substr(prefix.size());
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || number.size() > 9) return -1;
  const int fd = std::stoi(number);
  struct stat status {};
  return fstat(fd, &status) == 0 && status.st_dev == copy.device && status.st_ino == copy.inode ? fd : -1;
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

// Serves the host from a copy of the installed core; empty, else why it cannot.
std::string serve_from_core() {
  const std::string path = core_path();
  if (path.empty()) return "the folder of trellin.so is unknown";
  std::string why;
  const owned_descriptor installed(open_installed_core(path, why));
  if (installed.get() < 0) return why;
  owned_descriptor copy(copy_to_memory(installed.get(), why));
  if (copy.get() < 0) return path + ": " + why;
  if (const char* refusal = elf_refusal(copy.get())) return path + ": " + refusal;

  const std::vector<loaded_object> loaded = loaded_objects();
  const std::vector<loaded_copy> copies = loaded_copies(loaded);
  for (const loaded_copy& earlier : copies) {
    const int kept = kept_descriptor(earlier);
    if (kept < 0 || !same_content(kept, copy.get())) continue;
    void* core = dlopen(earlier.name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (core && take(core).empty()) return {};
    if (core) dlclose(core);
  }
  if (copies.size() >= most_copies) {
    return path + ": " + std::to_string(copies.size()) + " copies of the core stay loaded in this process already, the most it takes";
  }
  // A name already loaded (the host closed a copy's descriptor) would reach that library.
  auto loaded_by = [&](const std::string& name) {
    return std::any_of(loaded.begin(), loaded.end(), [&](const loaded_object& object) { return object.name == name; });
  };
  while (copy.get() >= 0 && loaded_by(fd_name(copy.get()))) {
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
    copy.release();  // open for good: its name is the loaded copy's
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
