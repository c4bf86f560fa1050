#include "cpp_lib/page_api/cashier/monitor_channel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>
#include <cctype>
#include <vector>

#include "cpp_lib/framework/masked.h"
#include "cpp_lib/page_api/cashier/base_api.h"
#include "cpp_lib/page_api/cashier/base_api_impl.h"
#include "platform/win/core/line_rate_limiter.h"
#include "platform/win/windows.h"
#include "platform/win/core/signal_stack.h"

namespace zorvik {

namespace {

constexpr std::uint32_t monitor_send_timeout_ms = 2000;

// The id a request datagram asks for: leading blanks, an optional sign, digits; trailing
// characters are ignored. Nothing for a text without a number or out of the 32-bit range.
std::optional<std::int32_t> parse_request_id(const std::string& text) {
  std::size_t pos = 0;
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  const char* first = text.data() + pos;
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') {
    ++first;
    if (first != last && *first == '-') return std::nullopt;
  }
  std::int32_t id = 0;
  auto [end, error] = std::from_chars(first, last, id);
  if (error != std::errc()) return std::nullopt;
  return id;
}

// Milliseconds from now until `due` (at least 0), or -1 (for ever) when there is none.
int poll_timeout_until(std::optional<win::line_rate_limiter::clock::time_point> due) {
  if (!due) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - win::line_rate_limiter::clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

}  // namespace

bool base_api_t::impl::send_monitor_message(const std::string& text, std::int32_t id) {
  HWND window = monitor_window.load();
  if (window == nullptr) {
    window = FindWindowW(L"kTRNLOL_NOTIFY", nullptr);
    if (window == nullptr) return false;
    monitor_window.store(window);
  }
  std::vector<char> payload(text.begin(), text.end());
  payload.push_back('\0');
  COPYDATASTRUCT data{};
  data.dwData = static_cast<ULONG_PTR>(id);
  data.cbData = static_cast<DWORD>(payload.size());
  data.lpData = payload.data();
  DWORD_PTR result = 0;
  if (SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_BLOCK,
                          monitor_send_timeout_ms, &result) != 0) {
    return true;
  }
  // The monitor may have restarted with a new window: look it up again next time.
  HWND expected = window;
  monitor_window.compare_exchange_strong(expected, nullptr);
  return false;
}

void base_api_t::impl::notify_monitor(const std::string& text, std::int32_t push_id,
                                      std::int32_t store_id) {
  if (send_monitor_message(text, push_id)) {
    {
      // A delivered text makes an older pending one of the same id stale.
      std::lock_guard lock(pending_msgs.mutex);
      pending_msgs.data.erase(push_id);
    }
    logger::log_format(log, logger::level_t::info, "send to tarnmon ok![msg=%s]", logger::clipped(text));
  } else {
    pending_msgs.set(push_id, text);
    logger::log_format(log, logger::level_t::error, "send to tarnmon fail![msg=%s]", logger::clipped(text));
  }
  spread_cfg.set(store_id, text);
}

void base_api_t::impl::resend_pending_to_tarnmon() {
  // The sends wait for the monitor window: they run on a copy, never under the map's lock.
  std::map<std::int32_t, std::string> pending;
  {
    std::lock_guard lock(pending_msgs.mutex);
    pending = pending_msgs.data;
  }
  for (const auto& [id, text] : pending) {
    if (!send_monitor_message(text, id)) {
      // The text's first failure was an error line; a round every 30 s repeats it as a debug line.
      logger::log_format(log, logger::level_t::debug, "send to tarnmon fail![msg=%s]", logger::clipped(text));
      continue;
    }
    logger::log_format(log, logger::level_t::info, "send to tarnmon ok![msg=%s]", logger::clipped(text));
    // A newer text filed during the round stays pending.
    std::lock_guard lock(pending_msgs.mutex);
    if (auto found = pending_msgs.data.find(id); found != pending_msgs.data.end() && found->second == text) {
      pending_msgs.data.erase(found);
    }
  }
}

void base_api_t::impl::start_monitor_service() {
  if (monitor_thread.joinable()) return;
  // Without a way to wake it, the service thread could not be stopped: no service then.
  monitor_wake_fd = eventfd(0, EFD_CLOEXEC);
  if (monitor_wake_fd < 0) {
    logger::log_format(log, logger::level_t::warning, "udp service not started: no wake descriptor (%s)",
                       std::strerror(errno));
    return;
  }
  try {
    monitor_thread = std::thread(win::with_signal_stack([this] { serve_monitor_requests(); }));
  } catch (const std::system_error& error) {
    logger::log_format(log, logger::level_t::warning, "udp service not started: no thread (%s)", error.what());
    ::close(monitor_wake_fd);
    monitor_wake_fd = -1;
  }
}

void base_api_t::impl::stop_monitor_service() {
  if (!monitor_thread.joinable()) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(monitor_wake_fd, &one, sizeof one);
  monitor_thread.join();
  ::close(monitor_wake_fd);
  monitor_wake_fd = -1;
}

void base_api_t::impl::serve_monitor_requests() {
  const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    logger::log_format(log, logger::level_t::warning, "create udp socket fail!");
    return;
  }
  // The monitor programs run on this PC: serve loopback only.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(monitor_udp_port);
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(sock, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    ::close(sock);
    logger::log_format(log, logger::level_t::warning, "bind udp socket fail!");
    return;
  }
  // Anyone on the PC can send datagrams: a flood logs the lines of the first 5 each 10 s and of
  // at most 10 an hour, so that it never fills the day's log; the others are counted.
  win::line_rate_limiter datagram_lines({{5, std::chrono::seconds(10)}, {10, std::chrono::hours(1)}});
  const auto log_held_back = [&](unsigned long held_back) {
    if (held_back == 0) return;
    logger::log_format(log, logger::level_t::warning, "recv data: %d more datagrams not shown", held_back);
  };
  std::array<char, 1024> buffer{};
  for (;;) {
    pollfd fds[2] = {{sock, POLLIN, 0}, {monitor_wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, poll_timeout_until(datagram_lines.held_back_due())) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    log_held_back(datagram_lines.take_held_back(win::line_rate_limiter::clock::now()));
    if (fds[0].revents == 0) continue;
    buffer.fill(0);
    sockaddr_in sender{};
    socklen_t sender_size = sizeof sender;
    const ssize_t received = ::recvfrom(sock, buffer.data(), buffer.size(), 0,
                                        reinterpret_cast<sockaddr*>(&sender), &sender_size);
    if (received < 0) continue;
    const std::string request(buffer.data(), strnlen(buffer.data(), static_cast<std::size_t>(received)));
    const auto shown = datagram_lines.admit(win::line_rate_limiter::clock::now());
    if (shown.write) {
      log_held_back(shown.held_back);
      logger::log_format(log, logger::level_t::info, "recv data:%s", logger::one_line(logger::clipped(request)));
    }
    const auto id = parse_request_id(request);
    if (!id) continue;
    std::string reply = "0";
    if (*id == monitor_push_id || *id == spread_push_id) {
      {
        std::lock_guard lock(pending_msgs.mutex);
        if (auto found = pending_msgs.data.find(*id); found != pending_msgs.data.end()) reply = found->second;
      }
      if (shown.write) {
        logger::log_format(log, logger::level_t::info, "send to tarnmon ok![msg=%s]", logger::clipped(reply));
      }
    } else {
      {
        std::lock_guard lock(spread_cfg.mutex);
        if (auto found = spread_cfg.data.find(*id); found != spread_cfg.data.end()) reply = found->second;
      }
      if (shown.write) {
        logger::log_format(log, logger::level_t::info, "send to brannmon ok![msg=%s]", logger::clipped(reply));
      }
    }
    ::sendto(sock, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&sender), sender_size);
  }
  ::close(sock);
}

std::string base_api_t::spread_cfg_info(const std::string& text) {
  state_->notify_monitor(text, spread_push_id, spread_store_id);
  return {};
}

}  // namespace zorvik
