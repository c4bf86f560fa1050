#pragma once
// What trellin_core.so offers the library the host loads (loader.cpp).

#include "plugins/trellin/plugin_interface.h"

#define TRELLIN_CORE_EXPORT extern "C" __attribute__((visibility("default")))

// The plug-in object of this core.
TRELLIN_CORE_EXPORT IPlugin* TrellinCoreInterface();
// The host loads the plug-in. The core stays mapped from its first load on (its code is where
// the host's calls run) and serves each later load. False when the core already serves another
// copy of the plug-in (its file loaded from two places).
TRELLIN_CORE_EXPORT bool TrellinCoreLoad();
// The host unloads the plug-in: stops the worker, refuses calls from now on and waits for those
// in progress, then frees the plug-in's objects, unless a worker still runs (given up, or the
// unload came from inside its host callback): they then stay for it and for later loads.
TRELLIN_CORE_EXPORT void TrellinCoreUnload();
