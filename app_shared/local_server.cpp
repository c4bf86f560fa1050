/*
 * Serves files from the executable's folder over HTTP and refuses any request whose path, read
 * lexically or followed on disk, leaves that folder or enters one of the private folders. start
 * holds lifecycle_mutex while it starts the task pool and installs the guard and GET route, once
 * for the object's life, and then launches the listen task. That task runs serve, which binds and
 * records the bound port and any bind failure in atomics before it runs the accept loop.
 * start_on_first_free_port drives start from a thread of its own and reads those atomics to choose
 * the next port or confirm the server is listening. stop sets stopped, after which start does
 * nothing.
 */
#include "app_shared/local_server.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app_shared/http_listener/http_listener.h"
#include "cpp_lib/framework/peer_log.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "platform/cef/cef_media_type.h"
#include "platform/win/core/signal_stack.h"

namespace {

constexpr time_t kKeepAliveSeconds = 10;
// 10485760 is 10 × 1024 × 1024 bytes, the largest request body set_payload_max_length accepts.
constexpr size_t kMaxRequestBody = 10485760;
// The start returns once the accept loop runs or the bind failed; a start that takes longer
// than this is left to the port checks.
constexpr std::chrono::seconds kStartWait{3};
// Together with kPortCheckPause, the listening check waits up to 4 × 500 ms, about 2 s, after the
// last start.
constexpr int kPortChecks = 4;
constexpr int kBindTries = 16;
constexpr std::chrono::milliseconds kPortCheckPause{500};

// The media type of a served file: the shared MIME database's, except for the two types of web
// pages that the database of Debian 12 does not give (it lacks WebAssembly, which the page engine
// compiles as it streams only when so typed, and it takes ".otf" for a formula template).
std::string content_type_of(const std::filesystem::path& file) {
  // Compared ignoring case, so "APP.WASM" also gets "application/wasm".
  static const std::pair<std::string_view, std::string_view> missing_types[] = {
      {".wasm", "application/wasm"}, {".otf", "font/otf"}};
  // extension() keeps the leading dot ("a/app.wasm" gives ".wasm") and is empty for a name without
  // one.
  const std::string extension = file.extension().string();
  const auto found = std::find_if(std::begin(missing_types), std::end(missing_types),
                                  [&](const auto& type) { return equals_ignoring_case(type.first, extension); });
  return found == std::end(missing_types) ? media_type_of_extension(extension) : std::string(found->second);
}

// The file a request path names: a path ending in "/" names its folder's index.html.
std::string file_of(const std::string& path) { return path.ends_with('/') ? path + "index.html" : path; }

// Matched ignoring case, so "LOG" or "Config" is refused as well.
bool is_private_folder(const std::string& name) {
  static const std::array<std::string, 5> folders{"log", "config", "Dump", "invoice", "recordfile"};
  return std::any_of(folders.begin(), folders.end(),
                     [&](const std::string& folder) { return equals_ignoring_case(name, folder); });
}

}  // namespace

// Resolves "." and ".." on a stack of segments without touching the disk, then judges only the
// first segment that remains.
bool is_public_path(const std::string& path) {
  // Control characters (below 0x20, and DEL) refuse the whole path before any segment is looked
  // at.
  if (std::any_of(path.begin(), path.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) return false;
  std::vector<std::string> segments;
  size_t begin = 0;
  // The `<=` also takes the text after the last '/'; when the path ends in '/', that last segment
  // is empty and skipped. Trace "/a/../b": "" skipped, "a" pushed, ".." pops it, "b" pushed,
  // giving ["b"].
  while (begin <= path.size()) {
    // find gives npos when no '/' remains, and min clamps it to the path's end.
    size_t end = std::min(path.find('/', begin), path.size());
    std::string segment = path.substr(begin, end - begin);
    begin = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment != "..") {
      segments.push_back(std::move(segment));
    } else if (segments.empty()) {
      // A ".." with nothing to pop climbs above the served folder, so "/../x" is refused.
      return false;
    } else {
      segments.pop_back();
    }
  }
  // Only the first remaining segment counts: "/config/x" and "/html/../log" are refused,
  // "/html/config/x" passes, and "/" (no segments) passes.
  return segments.empty() || !is_private_folder(segments.front());
}

bool resolves_to_public_file(const std::filesystem::path& root, const std::string& path) {
  std::error_code error;
  // canonical follows symbolic links. A root that cannot be resolved refuses every path.
  const std::filesystem::path real_root = std::filesystem::canonical(root, error);
  if (error) return false;
  // relative_path drops the leading "/", so the join stays under real_root; "/" becomes
  // "index.html".
  const std::filesystem::path target =
      std::filesystem::canonical(real_root / std::filesystem::path(file_of(path)).relative_path(), error);
  // canonical fails on a file that does not exist; the route then answers 404 on its own.
  if (error) return true;  // nothing there to open
  const std::filesystem::path inside = target.lexically_relative(real_root);
  // lexically_relative is empty when the two paths share no base, and starts with ".." when the
  // target lies outside the root; either is refused.
  if (inside.empty() || *inside.begin() == "..") return false;
  // The real location is judged again, so a link in a public folder that points into "log" is
  // refused.
  return is_public_path(std::string("/").append(inside.generic_string()));
}

// log_file is made in the body because it needs logger and tasks, which are declared after it and
// so are initialised after it.
local_server_t::local_server_t()
    : log(logger::make_log_callback(logger)),
      tasks(log),
      request_log(logger::make_peer_log_callback(log, "file server requests", &tasks)) {
  log_file = std::make_unique<logger::sink::per_day_file_t>(logger, tasks, "local_svr");
}

// Stopping here ends the accept loop before the members its handlers use are destroyed.
local_server_t::~local_server_t() { stop(); }

void local_server_t::start(std::string& port) {
  // A stop that comes during a start waits until that start returns.
  std::lock_guard lock(lifecycle_mutex);
  if (stopped) return;
  if (!started) {
    logger::log_format(log, logger::level_t::info, "start timing task...");
    // started stays false, so the next start tries the pool and the routes again.
    if (!tasks.start()) return;  // no thread: a later start tries again
    // Routes are installed once; a start after a failed bind reuses them.
    set_routes();
    started = true;
  }
  logger::log_format(log, logger::level_t::info, "start local server...");
  // port is captured by value because serve runs later on the listen task.
  listen_task = zorvik::launch_listener(server, [this, port] { return serve(port); });
}

void local_server_t::log_not_started(const std::string& why) {
  logger::log_format(log, logger::level_t::error, "local server not started: %s", why);
}

void local_server_t::stop() {
  std::lock_guard lock(lifecycle_mutex);
  stopped = true;
  zorvik::stop_listener(server, listen_task);
}

void local_server_t::set_routes() {
  server.set_keep_alive_timeout(kKeepAliveSeconds);
  server.log_refusals(request_log);
  server.set_payload_max_length(kMaxRequestBody);
  const std::string root = wstring_to_utf8(sys_util::get_app_dir());
  // The guard runs before the route: Unhandled passes the request on to the route, while Handled
  // ends it here with the 404.
  server.set_guard([this, root](const httplib::Request& req, httplib::Response& res) {
    if (is_public_path(req.path) && resolves_to_public_file(root, req.path)) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    // This goes to request_log because any peer can make this line at will.
    logger::log_format(request_log, logger::level_t::warning, "refused request for %s.", zorvik::loggable(req.path));
    res.status = 404;
    return httplib::Server::HandlerResponse::Handled;
  });
  server.route_get_under("/", [root](const httplib::Request& req, httplib::Response& res) {
    const std::filesystem::path file = std::filesystem::path(file_of(req.path)).relative_path();
    // A file that cannot be sent (absent, or unreadable) is answered 404.
    if (!zorvik::send_file(req, res, std::filesystem::path(root) / file, content_type_of(file))) res.status = 404;
  });
}

int local_server_t::serve(std::string port) {
  // Binds on every interface. std::stol throws on text that is not a number, and a negative result
  // means the bind failed.
  const int bound = zorvik::bind_server(server, "0.0.0.0", static_cast<int>(std::stol(port)));
  bind_failed_ = bound < 0;
  if (bound < 0) return bound;
  listening_port = bound;
  // listen_after_bind blocks until stop ends the accept loop; 0 is a normal end.
  return server.listen_after_bind() ? 0 : -1;
}

// Each pass skips ports already listening, starts the server on the first free one and waits. Only
// a reported bind failure moves on to the next port; any other outcome ends the loop and is then
// checked.
bool start_on_first_free_port(local_server_t& server, int first_port, std::string& port, std::thread& starter) {
  int number = first_port;
  for (int bind = 0;; ++bind) {
    while (sys_util::is_port_listening(static_cast<std::uint16_t>(number))) ++number;
    port = std::to_string(number);
    // The promise is shared with the thread, so a start that outlasts kStartWait can still set it
    // after this function has returned.
    auto start_returned = std::make_shared<std::promise<void>>();
    std::future<void> started = start_returned->get_future();
    // The previous try's thread is joined before starter is assigned a new one; assigning to a
    // joinable std::thread would call std::terminate.
    if (starter.joinable()) starter.join();
    try {
      starter = std::thread(win::with_signal_stack([&server, &port, start_returned] {
        server.start(port);
        start_returned->set_value();
      }));
    } catch (const std::system_error& error) {
      server.log_not_started(std::string("no thread to start it (") + error.what() + ")");
      // A port of "0" keeps every page from loading.
      port = std::to_string(0);
      return false;
    }
    // Another program that took the port since it was looked at keeps it: the next one is tried.
    const bool returned = started.wait_for(kStartWait) == std::future_status::ready;
    // The loop ends when the start has not returned within 3 s, the server holds this port, the
    // start returned without a bind failure, or this was the 16th try. Example: 8080 looks free,
    // but another program binds it first, so the next pass scans upward from 8081.
    if (!returned || server.bound_port() == number || !server.bind_failed() || bind + 1 == kBindTries) break;
    ++number;
  }
  for (int check = 0; check < kPortChecks; ++check) {
    // True only when the server bound exactly this port and the system also reports the port as
    // listening.
    if (server.bound_port() == number && sys_util::is_port_listening(static_cast<std::uint16_t>(number))) return true;
    std::this_thread::sleep_for(kPortCheckPause);
  }
  // The pages are never loaded from a port another program listens on.
  if (server.bound_port() != number) port = std::to_string(0);
  return false;
}
