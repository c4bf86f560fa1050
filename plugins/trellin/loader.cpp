// trellin.so, the library the host loads: GetInterface hands out the plug-in of
// trellin_core.so, which lies beside it and which this library holds open, so that the host's
// unload runs this library's destructor before the core's fate is decided: a worker that is
// still inside a host callback then keeps the core loaded, and the callback returns into mapped
// code.
#include <dlfcn.h>

#include "plugins/trellin/core_entry.h"

namespace {

// Our own reference to the core: unloading this library alone never unloads it.
void* open_core() {
  Dl_info core{};
  if (!dladdr(reinterpret_cast<void*>(&TrellinCoreInterface), &core) || !core.dli_fname) return nullptr;
  return dlopen(core.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

void* g_core = nullptr;

__attribute__((constructor)) void hold_core() {
  g_core = open_core();
  TrellinCoreLoad();
}

__attribute__((destructor)) void release_core() {
  TrellinCoreUnload();
  if (g_core) dlclose(g_core);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) IPlugin* GetInterface() { return TrellinCoreInterface(); }
