#pragma once
// What trellin_core.so offers the library the host loads (loader.cpp).

#include "plugins/trellin/plugin_interface.h"

#define TRELLIN_CORE_EXPORT extern "C" __attribute__((visibility("default")))

// The plug-in object of this core.
TRELLIN_CORE_EXPORT IPlugin* TrellinCoreInterface();
// The host loads the plug-in, and this loaded core is to serve it. False when it already serves
// another load (the loader then takes another copy of the core).
TRELLIN_CORE_EXPORT bool TrellinCoreLoad();
// The host unloads the plug-in: refuses calls from now on, stops the worker and waits for it and
// for the calls admitted before (all within one stop time-out), then frees the plug-in's objects,
// unless a worker or such a call still runs (given up, or the unload came from inside a host
// callback): they then stay for it and for later loads.
TRELLIN_CORE_EXPORT void TrellinCoreUnload();
