#pragma once
// X11 protocol errors: a stale window id must not end the program (Xlib's default handler
// exits), and a failed key grab must be reported to the caller. A lost connection to the X
// server ends the program through end_on_lost_display.

namespace win::detail {

// Installs the process-wide handlers once (idempotent).
void install_x11_error_handler();

// Runs `call` against the display and returns the X error code it caused (0: none). Syncs
// with the server, so errors of the call itself are caught.
int x11_error_of(void (*call)(void* context), void* context);

}  // namespace win::detail
