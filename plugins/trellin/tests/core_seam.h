#pragma once
// The test seams are exported by the core (the tests' build of it), which a loaded trellin.so
// opened beside itself.
#include <dlfcn.h>

#include <filesystem>

namespace test_support {

// The seam `name` of the core loaded beside `library`; null when that core is not loaded or lacks it.
template <typename F>
F trellin_core_seam(const std::filesystem::path& library, const char* name) {
  void* core = dlopen((library.parent_path() / "trellin_core.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!core) return nullptr;
  const auto seam = reinterpret_cast<F>(dlsym(core, name));
  dlclose(core);  // the loader's own reference keeps the core loaded
  return seam;
}

}  // namespace test_support
