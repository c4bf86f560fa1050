// Linked into every executable of a sanitized build. What the shared libraries allocate while the
// dynamic loader starts them, before any code of the executable runs, is state they keep for the
// whole process and is not leak-checked: GLib's first quark table among it, which GLib drops
// unfreed when the table grows. Their code has no frame pointers, so a report of such a block
// shows only g_malloc and no suppression could single it out.
#include <sanitizer/lsan_interface.h>

namespace {

// The executable's pre-initialisers run before any shared library's constructor.
void stop_leak_checks(int, char**, char**) { __lsan_disable(); }
[[gnu::used, gnu::section(".preinit_array")]] void (*const stop_before_the_libraries_start)(int, char**, char**) =
    stop_leak_checks;

// The executable's own constructors run after every library's; this one runs first of them.
[[gnu::constructor(101)]] void resume_leak_checks() { __lsan_enable(); }

}  // namespace
