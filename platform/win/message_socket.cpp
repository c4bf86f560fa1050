// Messages between processes: one Unix stream socket per process, "win-<pid>.sock" in the
// session folder. A request is one connection: a fixed header and a payload, answered by one
// reply. Window handles are session-wide numbers, so a process that does not own a handle
// says so and the asker tries the next process. Only what can cross a process boundary is
// carried: integers of application and registered messages, WM_COPYDATA's bytes and the text of
// WM_SETTEXT / WM_GETTEXT; other messages (their parameters may be addresses) are refused.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/win/core/codepage.h"
#include "platform/win/core/directory_entries.h"
#include "platform/win/core/line_rate_limiter.h"
#include "platform/win/detail/gui_queue.h"
#include "platform/win/detail/message_socket.h"
#include "platform/win/detail/remote.h"
#include "platform/win/detail/window_registry.h"
#include "platform/win/gui_thread.h"
#include "platform/win/messages.h"
#include "platform/win/core/session.h"
#include "platform/win/window.h"
#include "platform/win/core/signal_stack.h"

namespace win::detail {

namespace {

using namespace std::chrono_literals;

// Lookups (find, owner) never wait longer than this on one process.
constexpr auto lookup_limit = 2000ms;
// Text a WM_GETTEXT from another process may ask for, in characters.
constexpr std::uint32_t largest_text = 32 * 1024;

// How a message crosses to another process.
enum class carriage { integers, copy_data, set_text, get_text, refused };

carriage carriage_of(UINT message) {
  if (message >= WM_USER && message <= 0xFFFF) return carriage::integers;  // application, registered
  switch (message) {
    case WM_COPYDATA: return carriage::copy_data;
    case WM_SETTEXT: return carriage::set_text;
    case WM_GETTEXT: return carriage::get_text;
    default: return carriage::refused;
  }
}

// A warning line on stderr that a flood of its cause writes at most once per interval, with
// the number of lines left out since the last one.
class rate_limited_warning {
 public:
  void write(const std::string& line) {
    const auto verdict = limiter_.admit(std::chrono::steady_clock::now());
    if (!verdict.write) return;
    std::fprintf(stderr, "%s", line.c_str());
    if (verdict.held_back > 0) std::fprintf(stderr, " (%lu more like it not shown)", verdict.held_back);
    std::fprintf(stderr, "\n");
  }

 private:
  win::line_rate_limiter limiter_{{{1, std::chrono::seconds(10)}}};
};

rate_limited_warning foreign_request_warning;
rate_limited_warning busy_warning;
rate_limited_warning given_up_warning;
rate_limited_warning refused_from_warning;

std::string refused_line(UINT message, const char* side) {
  char line[64];
  std::snprintf(line, sizeof line, "message 0x%04X %s another process refused", message, side);
  return line;
}

// A message of a kind that cannot cross, sent here by another process: any can send at will.
void log_refused_from(UINT message, const char* side) { refused_from_warning.write(refused_line(message, side)); }

// One this process tried to send.
void log_refused_to(UINT message, const char* side) { std::fprintf(stderr, "%s\n", refused_line(message, side).c_str()); }

// ---- socket helpers ----

class fd_guard {
 public:
  explicit fd_guard(int fd = -1) : fd_(fd) {}
  ~fd_guard() {
    if (fd_ >= 0) close(fd_);
  }
  fd_guard(const fd_guard&) = delete;
  fd_guard& operator=(const fd_guard&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Waits until `fd` is ready for `events` or `deadline`; on the GUI thread it keeps handling
// messages other threads and processes send to it meanwhile, so two processes sending to each
// other do not wait on each other for ever.
bool wait_ready(int fd, short events, std::optional<time_point> deadline) {
  const bool pump = on_gui_thread();
  for (;;) {
    int slice = pump ? 5 : -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        errno = ETIMEDOUT;
        return false;
      }
      slice = slice < 0 ? static_cast<int>(left.count())
                        : std::min<int>(slice, static_cast<int>(left.count()));
    }
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, slice);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
    if (pump) gui_queue::instance().dispatch_sent();
  }
}

// Waits until `deadline`, handling what is sent to the GUI thread meanwhile as wait_ready does.
void pause_until(time_point deadline) { wait_ready(-1, 0, deadline); }

bool write_all(int fd, const void* data, std::size_t size, std::optional<time_point> deadline) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    if (!wait_ready(fd, POLLOUT, deadline)) return false;
    const ssize_t written = send(fd, bytes, size, MSG_NOSIGNAL);
    if (written < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool read_all(int fd, void* data, std::size_t size, std::optional<time_point> deadline) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    if (!wait_ready(fd, POLLIN, deadline)) return false;
    const ssize_t got = recv(fd, bytes, size, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got == 0) errno = ECONNRESET;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// Reads `size` bytes into `out`, growing it only as bytes arrive.
bool read_payload(int fd, std::uint32_t size, std::string& out, std::optional<time_point> deadline) {
  if (size > largest_payload) return false;
  constexpr std::size_t chunk = 64 * 1024;
  out.clear();
  while (out.size() < size) {
    const std::size_t start = out.size();
    out.resize(start + std::min<std::size_t>(chunk, size - start));
    if (!read_all(fd, out.data() + start, out.size() - start, deadline)) return false;
  }
  return true;
}

std::string socket_path(const std::string& directory, pid_t pid) {
  return directory + "/win-" + std::to_string(pid) + ".sock";
}

sockaddr_un address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

// The peer's user and process; nothing when the socket cannot tell.
std::optional<ucred> peer_of(int fd) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return credentials;
}

bool peer_is_same_user(int fd) {
  const auto peer = peer_of(fd);
  return peer && peer->uid == getuid();
}

// ---- the asking side ----

// Connects the non-blocking `fd` to `address`. While the listen queue there is full (EAGAIN) it
// tries again, with growing pauses, until `deadline` (lookup_limit from now when the call has
// none), and then logs that the message is given up; errno tells why it failed.
bool connect_when_there_is_room(int fd, const sockaddr_un& address, pid_t pid, std::optional<time_point> deadline) {
  const auto start = std::chrono::steady_clock::now();
  const time_point limit = deadline.value_or(start + lookup_limit);
  auto pause = 1ms;
  for (;;) {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return true;
    if (errno != EAGAIN) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= limit) {
      given_up_warning.write("message socket: the queue of process " + std::to_string(pid) + " stayed full for " +
                             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count()) +
                             " ms, a message given up");
      errno = EAGAIN;
      return false;
    }
    pause_until(std::min<time_point>(now + pause, limit));
    pause = std::min<std::chrono::milliseconds>(pause * 2, 50ms);
  }
}

std::vector<pid_t> other_processes() {
  std::vector<pid_t> result;
  const std::string directory = session_directory();
  if (directory.empty()) return result;
  for_each_directory_entry(directory.c_str(), [&](std::string_view name) {
    if (!name.starts_with("win-") || !name.ends_with(".sock")) return;
    const pid_t pid = static_cast<pid_t>(std::atoi(std::string(name.substr(4)).c_str()));
    if (pid > 0 && pid != getpid()) result.push_back(pid);
  });
  std::sort(result.begin(), result.end());
  return result;
}

// One request to one process; nothing when it cannot be reached or did not answer in time.
// The reply's payload, if any, goes to `answer_payload`. A process serving its most connections
// closes a new one before it answers: like a full queue, that is tried again, with growing
// pauses, until `deadline` (lookup_limit from now when the call has none).
std::optional<message_reply> ask(pid_t pid, const request_header& header, const std::string& payload,
                         std::optional<time_point> deadline, std::string* answer_payload = nullptr) {
  const std::string directory = session_directory();
  if (directory.empty()) return std::nullopt;
  const std::string path = socket_path(directory, pid);
  const sockaddr_un address = address_of(path);
  const auto start = std::chrono::steady_clock::now();
  const time_point limit = deadline.value_or(start + lookup_limit);
  auto pause = 1ms;
  bool turned_away = false;  // the process closed a connection before it answered
  // Gives up; at the deadline after the process turned connections away, with a line, whichever
  // step the deadline cut.
  const auto give_up = [&] {
    const auto now = std::chrono::steady_clock::now();
    if (turned_away && now >= limit)
      given_up_warning.write("message socket: process " + std::to_string(pid) + " closed the connections for " +
                             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count()) +
                             " ms, a message given up");
    return std::nullopt;
  };
  for (;;) {
    fd_guard fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return std::nullopt;
    if (!connect_when_there_is_room(fd.get(), address, pid, limit)) {
      // A socket left behind by a process that ended.
      if (errno == ECONNREFUSED && kill(pid, 0) != 0 && errno == ESRCH) unlink(path.c_str());
      if (errno == EAGAIN) return std::nullopt;  // a full queue: its own line said so
      return give_up();
    }
    if (!peer_is_same_user(fd.get())) return std::nullopt;
    message_reply answer;
    if (!write_all(fd.get(), &header, sizeof(header), deadline) ||
        !write_all(fd.get(), payload.data(), payload.size(), deadline) ||
        !read_all(fd.get(), &answer, sizeof(answer), deadline)) {
      if (errno != EPIPE && errno != ECONNRESET) return give_up();
      turned_away = true;
      pause_until(std::min<time_point>(std::chrono::steady_clock::now() + pause, limit));
      pause = std::min<std::chrono::milliseconds>(pause * 2, 50ms);
      if (std::chrono::steady_clock::now() >= limit) return give_up();
      continue;
    }
    std::string ignored;
    if (!read_payload(fd.get(), answer.payload_size, answer_payload ? *answer_payload : ignored, deadline))
      return std::nullopt;
    return answer;
  }
}

std::mutex owners_mutex;
std::map<HWND, pid_t> known_owners;

// Sends a window request to the process owning the window (asking each in turn until one
// owns it); the owner is remembered for the next time.
std::optional<message_reply> ask_owner(HWND window, request_header header, const std::string& payload,
                               std::optional<time_point> deadline, std::string* answer_payload = nullptr) {
  header.window = reinterpret_cast<std::uintptr_t>(window);
  std::optional<pid_t> cached;
  {
    std::lock_guard lock(owners_mutex);
    if (auto it = known_owners.find(window); it != known_owners.end()) cached = it->second;
  }
  std::vector<pid_t> candidates = other_processes();
  if (cached && std::erase(candidates, *cached) != 0) candidates.insert(candidates.begin(), *cached);
  for (pid_t pid : candidates) {
    const auto answer = ask(pid, header, payload, deadline, answer_payload);
    if (answer && answer->status == reply_status::not_mine) continue;
    // A remembered owner that is gone (or of an earlier session folder) says nothing of the rest.
    if (!answer && pid == cached) {
      std::lock_guard lock(owners_mutex);
      known_owners.erase(window);
      continue;
    }
    std::lock_guard lock(owners_mutex);
    if (answer) {
      known_owners[window] = pid;
    } else {
      known_owners.erase(window);
    }
    return answer;
  }
  return std::nullopt;
}

std::string utf8_of(LPCWSTR text) {
  return text ? wide_to_multibyte(code_page::utf8, text).value_or(std::string()) : std::string();
}

// Find payload: a presence byte and a zero-terminated UTF-8 text, for class and title.
std::string find_payload(LPCWSTR class_name, LPCWSTR window_name) {
  std::string payload;
  for (LPCWSTR text : {class_name, window_name}) {
    payload += text ? '\1' : '\0';
    payload += utf8_of(text);
    payload += '\0';
  }
  return payload;
}

// WM_COPYDATA payload: dwData (8 bytes) and the bytes.
std::string copy_data_payload(LPARAM lparam) {
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
  std::string payload(sizeof(std::uint64_t), '\0');
  const std::uint64_t tag = data ? data->dwData : 0;
  std::memcpy(payload.data(), &tag, sizeof(tag));
  if (data && data->lpData && data->cbData) {
    payload.append(static_cast<const char*>(data->lpData), data->cbData);
  }
  return payload;
}

// WM_SETTEXT payload: a presence byte and the UTF-8 text.
std::string set_text_payload(LPARAM lparam) {
  const auto* text = reinterpret_cast<LPCWSTR>(lparam);
  return (text ? '\1' : '\0') + utf8_of(text);
}

// Copies WM_GETTEXT's answer into the caller's buffer of `capacity` characters, as the
// message does: cut to fit with its terminator; the number of characters copied.
LRESULT copy_text_out(const std::string& utf8, WPARAM capacity, LPARAM buffer) {
  auto* target = reinterpret_cast<LPWSTR>(buffer);
  if (!target || capacity == 0) return 0;
  const std::wstring text = multibyte_to_wide(code_page::utf8, utf8).value_or(std::wstring());
  const std::size_t copied = std::min<std::size_t>(text.size(), capacity - 1);
  std::copy_n(text.begin(), copied, target);
  target[copied] = L'\0';
  return static_cast<LRESULT>(copied);
}

// ---- the serving side ----

std::optional<std::wstring> read_find_text(const std::string& payload, std::size_t& at,
                                           bool& present) {
  if (at >= payload.size()) return std::nullopt;
  present = payload[at++] == '\1';
  const auto end = payload.find('\0', at);
  if (end == std::string::npos) return std::nullopt;
  auto text = multibyte_to_wide(code_page::utf8, std::string_view(payload).substr(at, end - at));
  at = end + 1;
  return text;
}

message_reply serve_find(const std::string& payload) {
  std::size_t at = 0;
  bool has_class = false;
  bool has_title = false;
  const auto class_name = read_find_text(payload, at, has_class);
  const auto title = read_find_text(payload, at, has_title);
  if (!class_name || !title) return {};
  const HWND found = FindWindowExW(nullptr, nullptr, has_class ? class_name->c_str() : nullptr,
                                   has_title ? title->c_str() : nullptr);
  return {reply_status::ok, 0, static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(found))};
}

// Sends a message that arrived from another process, its parameters rebuilt here; the text
// of a WM_GETTEXT goes to `answer_text`.
message_reply serve_send(HWND window, const request_header& header, const std::string& payload,
                         message_origin origin, std::string& answer_text) {
  WPARAM wparam = static_cast<WPARAM>(header.wparam);
  LPARAM lparam = 0;
  COPYDATASTRUCT copy;
  std::wstring text;
  switch (carriage_of(header.message)) {
    case carriage::integers: lparam = static_cast<LPARAM>(header.lparam); break;
    case carriage::copy_data: {
      if (payload.size() < sizeof(std::uint64_t)) return {};
      std::uint64_t tag = 0;
      std::memcpy(&tag, payload.data(), sizeof(tag));
      copy.dwData = static_cast<ULONG_PTR>(tag);
      copy.cbData = static_cast<DWORD>(payload.size() - sizeof(tag));
      copy.lpData = copy.cbData ? const_cast<char*>(payload.data()) + sizeof(tag) : nullptr;
      lparam = reinterpret_cast<LPARAM>(&copy);
      break;
    }
    case carriage::set_text: {
      if (payload.empty()) return {};
      const auto decoded = multibyte_to_wide(code_page::utf8, std::string_view(payload).substr(1));
      if (!decoded) return {};
      text = *decoded;
      wparam = 0;
      lparam = payload[0] == '\1' ? reinterpret_cast<LPARAM>(text.c_str()) : 0;
      break;
    }
    case carriage::get_text:
      wparam = std::min<WPARAM>(wparam, largest_text);
      text.assign(wparam, L'\0');
      lparam = reinterpret_cast<LPARAM>(text.data());
      break;
    case carriage::refused: log_refused_from(header.message, "from"); return {};
  }
  std::optional<std::chrono::milliseconds> timeout;
  if (header.timeout_ms != no_timeout) timeout = std::chrono::milliseconds(header.timeout_ms);
  const auto result =
      send_message(window, header.message, wparam, lparam, timeout, origin);
  if (!result) return {};
  if (carriage_of(header.message) == carriage::get_text) {
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(std::max<LRESULT>(*result, 0)),
                                                     wparam ? wparam - 1 : 0);
    answer_text = utf8_of(text.substr(0, length).c_str());
  }
  return {reply_status::ok, static_cast<std::uint32_t>(answer_text.size()), *result};
}

message_reply serve_window_request(const request_header& header, const std::string& payload, message_origin origin,
                                   std::string& answer_text) {
  const HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(header.window));
  if (!win::detail::is_local_window(window)) return {reply_status::not_mine, 0, 0};
  if (header.kind == request_kind::owner) return {reply_status::ok, 0, getpid()};
  if (header.kind == request_kind::send) return serve_send(window, header, payload, origin, answer_text);
  if (header.kind == request_kind::show)
    return {reply_status::ok, 0, ShowWindow(window, static_cast<int>(header.wparam))};
  if (carriage_of(header.message) != carriage::integers) {
    log_refused_from(header.message, "posted from");
    return {};
  }
  const bool posted = post_local_message(window, header.message, static_cast<WPARAM>(header.wparam),
                                         static_cast<LPARAM>(header.lparam), origin);
  return {posted ? reply_status::ok : reply_status::failed, 0, 0};
}

void serve_connection(int raw_fd) {
  fd_guard fd(raw_fd);
  const auto peer = peer_of(fd.get());
  if (!peer || peer->uid != getuid()) {
    foreign_request_warning.write(peer ? "message socket: a request of uid " + std::to_string(peer->uid) + " (pid " +
                                             std::to_string(peer->pid) + ") dropped"
                                       : "message socket: a request of an unknown user dropped");
    return;
  }
  const message_origin origin{true, static_cast<DWORD>(std::max<pid_t>(peer->pid, 0))};
  const auto deadline = std::chrono::steady_clock::now() + lookup_limit;
  request_header header;
  if (!read_all(fd.get(), &header, sizeof(header), deadline)) return;
  std::string payload;
  if (header.magic != protocol_magic || !read_payload(fd.get(), header.payload_size, payload, deadline)) return;
  message_reply answer;
  std::string answer_text;
  switch (header.kind) {
    case request_kind::find: answer = serve_find(payload); break;
    case request_kind::owner:
    case request_kind::send:
    case request_kind::post:
    case request_kind::show: answer = serve_window_request(header, payload, origin, answer_text); break;
    default: return;
  }
  const auto reply_deadline = std::chrono::steady_clock::now() + lookup_limit;
  if (write_all(fd.get(), &answer, sizeof(answer), reply_deadline))
    write_all(fd.get(), answer_text.data(), answer_text.size(), reply_deadline);
}

class message_socket {
 public:
  // Starts listening; when the system gives no thread to accept, tries again later on the GUI
  // thread, at growing pauses, until it opens or is closed.
  bool open() {
    std::lock_guard lock(mutex_);
    wanted_ = true;
    retry_pause_ = first_retry_pause;
    return open_locked();
  }

  void close_socket() {
    std::thread thread;
    {
      std::lock_guard lock(mutex_);
      wanted_ = false;
      if (listener_ < 0) return;
      const char stop = 1;
      if (write(stop_pipe_[1], &stop, 1) < 0) {
        // The loop also ends when the pipe closes below.
      }
      thread = std::move(thread_);
    }
    thread.join();
    std::lock_guard lock(mutex_);
    unlink(path_.c_str());
    close(listener_);
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
    listener_ = -1;
  }

  ~message_socket() { close_socket(); }

 private:
  static void accept_loop(int listener, int stop) {
    for (;;) {
      pollfd entries[2] = {{listener, POLLIN, 0}, {stop, POLLIN, 0}};
      if (poll(entries, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (entries[1].revents) return;
      const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (connection < 0) continue;
      if (serving.fetch_add(1) >= most_connections) {
        serving.fetch_sub(1);
        close(connection);
        busy_warning.write("message socket: " + std::to_string(most_connections) +
                           " connections served already, one more closed");
        continue;
      }
      // A connection may wait on the GUI thread: each has its own thread, or is closed when the
      // system gives none.
      try {
        std::thread(win::with_signal_stack([connection] {
          serve_connection(connection);
          serving.fetch_sub(1);
        })).detach();
      } catch (const std::system_error&) {
        serving.fetch_sub(1);
        close(connection);
        busy_warning.write("message socket: no thread for a connection, closed");
      }
    }
  }

  static constexpr std::chrono::milliseconds first_retry_pause = 1s;
  static constexpr std::chrono::milliseconds last_retry_pause = 60s;

  bool open_locked() {
    if (listener_ >= 0) return true;
    const std::string directory = session_directory();
    if (directory.empty()) return false;
    path_ = socket_path(directory, getpid());
    unlink(path_.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = address_of(path_);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(fd, 16) != 0 || pipe2(stop_pipe_, O_CLOEXEC) != 0) {
      if (fd >= 0) close(fd);
      unlink(path_.c_str());
      return false;
    }
    try {
      thread_ = std::thread(win::with_signal_stack([this, fd, stop = stop_pipe_[0]] { accept_loop(fd, stop); }));
    } catch (const std::system_error& error) {
      close(fd);
      close(stop_pipe_[0]);
      close(stop_pipe_[1]);
      unlink(path_.c_str());
      try_again_later(error.what());
      return false;
    }
    listener_ = fd;
    return true;
  }

  void try_again_later(const char* why) {
    const auto pause = retry_pause_;
    retry_pause_ = std::min(2 * retry_pause_, last_retry_pause);
    const bool later = post_to_gui_thread_after(pause, [this] {
      std::lock_guard lock(mutex_);
      if (wanted_) open_locked();
    });
    if (later) {
      std::fprintf(stderr, "message socket: not opened, no thread to accept (%s); tries again in %lld s\n", why,
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(pause).count()));
    } else {
      std::fprintf(stderr, "message socket: not opened, no thread to accept (%s)\n", why);
    }
  }

  static inline std::atomic<int> serving{0};  // connections being served

  std::mutex mutex_;
  bool wanted_ = false;  // opened and not closed since
  std::chrono::milliseconds retry_pause_ = first_retry_pause;
  std::string path_;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
};

message_socket& the_socket() {
  static message_socket instance;
  return instance;
}

}  // namespace

bool open_message_socket() { return the_socket().open(); }

void close_message_socket() { the_socket().close_socket(); }

HWND find_remote_window(LPCWSTR class_name, LPCWSTR window_name) {
  request_header header;
  header.kind = request_kind::find;
  const std::string payload = find_payload(class_name, window_name);
  header.payload_size = static_cast<std::uint32_t>(payload.size());
  for (pid_t pid : other_processes()) {
    const auto answer = ask(pid, header, payload, std::chrono::steady_clock::now() + lookup_limit);
    if (answer && answer->status == reply_status::ok && answer->result) {
      const HWND found = reinterpret_cast<HWND>(static_cast<std::intptr_t>(answer->result));
      std::lock_guard lock(owners_mutex);
      known_owners[found] = pid;
      return found;
    }
  }
  return nullptr;
}

DWORD remote_window_process(HWND window) {
  request_header header;
  header.kind = request_kind::owner;
  const auto answer =
      ask_owner(window, header, {}, std::chrono::steady_clock::now() + lookup_limit);
  return answer && answer->status == reply_status::ok ? static_cast<DWORD>(answer->result) : 0;
}

std::optional<LRESULT> remote_send(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                   std::optional<std::chrono::milliseconds> timeout) {
  if (!window) return std::nullopt;
  request_header header;
  header.kind = request_kind::send;
  header.message = message;
  header.wparam = wparam;
  header.lparam = lparam;
  std::optional<time_point> deadline;
  if (timeout) {
    header.timeout_ms = static_cast<std::uint32_t>(std::min<std::int64_t>(timeout->count(), no_timeout - 1));
    deadline = std::chrono::steady_clock::now() + *timeout;
  }
  std::string payload;
  switch (carriage_of(message)) {
    case carriage::integers: break;
    case carriage::copy_data: payload = copy_data_payload(lparam); break;
    case carriage::set_text: payload = set_text_payload(lparam); break;
    case carriage::get_text: header.wparam = std::min<WPARAM>(wparam, largest_text); break;
    case carriage::refused: log_refused_to(message, "to"); return std::nullopt;
  }
  if (carriage_of(message) != carriage::integers) header.lparam = 0;  // an address of this process
  header.payload_size = static_cast<std::uint32_t>(payload.size());
  std::string answer_text;
  const auto answer = ask_owner(window, header, payload, deadline, &answer_text);
  if (!answer || answer->status != reply_status::ok) return std::nullopt;
  if (carriage_of(message) == carriage::get_text) return copy_text_out(answer_text, wparam, lparam);
  return answer->result;
}

bool remote_post(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Data behind a pointer cannot be posted (as on Windows).
  if (!window) return false;
  if (carriage_of(message) != carriage::integers) {
    log_refused_to(message, "posted to");
    return false;
  }
  request_header header;
  header.kind = request_kind::post;
  header.message = message;
  header.wparam = wparam;
  header.lparam = lparam;
  const auto answer =
      ask_owner(window, header, {}, std::chrono::steady_clock::now() + lookup_limit);
  return answer && answer->status == reply_status::ok;
}

std::optional<BOOL> remote_show(HWND window, int command) {
  if (!window) return std::nullopt;
  request_header header;
  header.kind = request_kind::show;
  header.wparam = static_cast<std::uint64_t>(command);
  const auto answer = ask_owner(window, header, {}, std::chrono::steady_clock::now() + lookup_limit);
  if (!answer || answer->status != reply_status::ok) return std::nullopt;
  return static_cast<BOOL>(answer->result);
}

}  // namespace win::detail
