// trellin.so, the library the host loads. It loads its core, trellin_core.so, by full path from
// its own folder, so that a copy of the plug-in in another folder runs on a core of its own, and
// holds it, so that the host's unload runs this library's destructor, which stops the core's
// worker and frees its objects. The core's code stays mapped once loaded: the host's calls enter
// it directly, so a call begun before an unload returns through mapped code. A core already
// serving another copy (the same file reached from two folders) is refused: GetInterface
// answers null.
#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/win/core/debug_output.h"
#include "plugins/trellin/core_entry.h"

namespace {

struct core_library {
  void* handle = nullptr;
  decltype(&TrellinCoreInterface) plugin = nullptr;
  decltype(&TrellinCoreUnload) unload = nullptr;
};

core_library g_core;  // empty when the core was refused

void refuse(const std::string& why) { OutputDebugStringA(("trellin: " + why + "; GetInterface answers null\n").c_str()); }

template <typename F>
F entry(void* core, const char* name) {
  return reinterpret_cast<F>(dlsym(core, name));
}

// trellin_core.so in this library's folder, by full path: the system's loader matches a bare or
// "$ORIGIN/" name against the names of libraries already loaded, another copy's core among them.
std::string core_path() {
  Dl_info self{};
  if (!dladdr(reinterpret_cast<void*>(&core_path), &self) || !self.dli_fname) return {};
  std::error_code error;
  const auto folder = std::filesystem::absolute(self.dli_fname, error).parent_path();
  return error ? std::string() : (folder / "trellin_core.so").string();
}

// The system's loader is handed a regular file only: opening a FIFO placed at the core's path it
// would wait for a writer for good, holding its lock (and with it every dlopen and dlclose of
// the host). Checked by path just before: whoever can swap the file in between can as well put
// code of their own there.
std::string not_a_library(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_regular_file(path, error)) return {};
  return path + (error ? ": " + error.message() : " is not a regular file");
}

__attribute__((constructor)) void load_core() {
  const std::string path = core_path();
  if (path.empty()) return refuse("the folder of trellin.so is unknown");
  if (const std::string why = not_a_library(path); !why.empty()) return refuse(why);
  void* core = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!core) return refuse(dlerror());
  const auto plugin = entry<decltype(&TrellinCoreInterface)>(core, "TrellinCoreInterface");
  const auto load = entry<decltype(&TrellinCoreLoad)>(core, "TrellinCoreLoad");
  const auto unload = entry<decltype(&TrellinCoreUnload)>(core, "TrellinCoreUnload");
  if (!plugin || !load || !unload) {
    refuse(path + " lacks an entry of the core");
  } else if (!load()) {
    refuse("the core " + path + " already serves another copy of the plug-in");
  } else {
    g_core = {core, plugin, unload};
    return;
  }
  dlclose(core);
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
