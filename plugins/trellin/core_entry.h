#pragma once
// What trellin_core.so offers the library the host loads (loader.cpp).

#include "plugins/trellin/plugin_interface.h"

#define TRELLIN_CORE_EXPORT extern "C" __attribute__((visibility("default")))

// The plug-in object of this core.
TRELLIN_CORE_EXPORT IPlugin* TrellinCoreInterface();
// The host loads the plug-in: a core that an earlier unload kept loaded serves this load. False
// when the core already serves another copy of the plug-in (its file loaded from two places).
TRELLIN_CORE_EXPORT bool TrellinCoreLoad();
// The host unloads the plug-in: stops the worker. A worker that still runs (given up, or the
// unload came from inside its host callback) returns into the core's code, so the core then
// stays loaded for good, as it does when a host call was in progress meanwhile; otherwise it
// goes once its loader lets it go.
TRELLIN_CORE_EXPORT void TrellinCoreUnload();
