#pragma once
// Start and stop of the console's cpp-httplib servers. A stop is only seen by a
// server whose accept loop already runs, so the start waits for that loop.

#include <functional>
#include <future>
#include <string>

#include <httplib.h>

namespace zorvik {

// Binds host:port, or any free port when port is 0; the bound port or -1. A port
// that another socket listens on is never shared.
int bind_server(httplib::Server& server, const std::string& host, int port);

// Runs listen on its own thread and returns its future once the server runs
// or listen has already returned (a failed bind).
std::future<int> launch_listener(httplib::Server& server, std::function<int()> listen);

// Ends the accept loop and waits for the listen task when there is one.
void stop_listener(httplib::Server& server, std::future<int>& listen_task);

// Request text for a log line: control characters written as %XX, so that a request
// cannot break the line or forge another.
std::string loggable(const std::string& text);

}  // namespace zorvik
