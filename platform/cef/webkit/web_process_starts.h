// The engine's web processes from their start on. WebKit reads each new web process's id from
// its launch socket and stops the program when that socket closes unread: every new web process
// has a copy of its end of the socket, taken as WebKit starts it (before it runs), held here until
// WebKit has read the id.
#pragma once

namespace cef_webkit {

// Takes in the web processes WebKit has started (called from the context's initialize-web-extensions
// signal, emitted for each right after the start). Each is watched until WebKit has its id:
// - its pages are those that waited for a process at its start and had none starting yet;
// - one that ends before keeps its socket copy held until the program exits (WebKit still waits
//   on the socket), and its pages still without a process running are told their process ended
//   (they load again once, as for any web process that ends), with a line;
// - one that sent it is ended once none of its pages waits any more and no open page reports it
//   (WebKit keeps those of pages closed while they started running).
// A process with no pages is WebKit's own, or another context's, and left alone. GUI thread.
void watch_new_web_processes();

}  // namespace cef_webkit
