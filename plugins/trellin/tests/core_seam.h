#pragma once
// The test seams are exported by the core (the tests' build of it), which a loaded trellin.so
// serves its plug-in object from.
#include <dlfcn.h>

#include "plugins/trellin/plugin_interface.h"

namespace test_support {

// The seam `name` of the core that serves `plugin`; null when it lacks it.
template <typename F>
F trellin_core_seam(IPlugin* plugin, const char* name) {
  Dl_info core_file{};
  if (!plugin || !dladdr(plugin, &core_file) || !core_file.dli_fname) return nullptr;
  void* core = dlopen(core_file.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  if (!core) return nullptr;
  const auto seam = reinterpret_cast<F>(dlsym(core, name));
  dlclose(core);  // the loader's own reference keeps the core loaded
  return seam;
}

}  // namespace test_support
