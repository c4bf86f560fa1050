#include "app_shared/http_listener/http_listener.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <system_error>

#include "app_shared/http_listener/connection_stream.h"
#include "app_shared/http_listener/connection_table.h"
#include "app_shared/http_listener/connection_workers.h"
#include "app_shared/http_listener/peer_accounts.h"
#include "app_shared/http_listener/request_framing.h"
#include "cpp_lib/framework/masked.h"
#include "platform/win/core/signal_stack.h"

namespace zorvik {

using namespace http;

namespace {

milliseconds to_milliseconds(time_t sec, time_t usec) {
  return milliseconds(sec * 1000 + usec / 1000);
}

// Answers a connection that is not admitted and closes it.
void turn_away(socket_t sock) {
  send(sock, kServiceUnavailable.data(), kServiceUnavailable.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

// `text` as it stands inside a regular expression.
std::string regex_escaped(const std::string& text) {
  static const std::string special = R"(\^$.|?*+()[]{})";
  std::string escaped;
  for (char c : text) {
    if (special.find(c) != std::string::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

size_t http_server_t::peer_connection_budget() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  const rlim_t descriptors = limit.rlim_cur;
  const rlim_t reserve = std::max<rlim_t>(descriptor_reserve, descriptors / 4);
  if (descriptors <= reserve) return 1;
  const rlim_t share = (descriptors - reserve) / (descriptors_per_connection * servers_per_process);
  return static_cast<size_t>(std::clamp<rlim_t>(share, 1, max_peer_connections));
}

http_server_t::http_server_t()
    : connections(std::make_unique<connection_table_t>()), peer_lookup(std::make_unique<peer_lookup_t>()) {
  new_task_queue = [this] {
    peer_lookup->open();
    peer_limit = peer_connection_budget();
    workers = new connection_workers_t;
    accept_loop_started = true;
    return workers;
  };
  set_payload_max_length(default_max_body_bytes);
  httplib::Server::set_pre_routing_handler(
      [this](const httplib::Request& request, httplib::Response& response) { return route(request, response); });
  // The connection of an answer 400 is closed after it (connection_stream_t): the answer says so.
  set_error_handler(HandlerWithResponse([](const httplib::Request&, httplib::Response& response) {
    if (response.status == 400) response.set_header("Connection", "close");
    return HandlerResponse::Unhandled;
  }));
}

http_server_t::~http_server_t() = default;

void http_server_t::widen_listen_queue() { ::listen(svr_sock_, SOMAXCONN); }

void http_server_t::route_get_under(std::string prefix, route_handler_t handler) {
  get_routes.emplace_back(std::move(prefix), std::move(handler));
}

void http_server_t::route_post(const std::string& path, route_handler_t handler) {
  post_paths.push_back(path);
  // The library reads the body before it calls a route of its own; route() lets through only
  // a path equal to this one, so its pattern (a literal) never meets another.
  httplib::Server::Post(regex_escaped(path), std::move(handler));
}

httplib::Server::HandlerResponse http_server_t::route(const httplib::Request& request,
                                                      httplib::Response& response) const {
  if (request_guard && request_guard(request, response) == HandlerResponse::Handled) return HandlerResponse::Handled;
  if (request.method == "GET" || request.method == "HEAD") {
    const auto found = std::find_if(get_routes.begin(), get_routes.end(),
                                    [&](const auto& route) { return request.path.starts_with(route.first); });
    if (found != get_routes.end()) {
      found->second(request, response);
      return HandlerResponse::Handled;
    }
  } else if (request.method == "POST" && std::find(post_paths.begin(), post_paths.end(), request.path) != post_paths.end()) {
    return HandlerResponse::Unhandled;
  }
  response.status = 404;
  return HandlerResponse::Handled;
}

bool http_server_t::process_and_close_socket(socket_t sock) {
  const peer_t peer = peer_lookup->identify(sock);
  std::string refusal;
  switch (connections->admit(sock, peer, connections_per_peer, peer_limit)) {
    case connection_table_t::admission_t::admitted:
      if (workers->run([this, sock] { serve_connection(sock); })) return true;
      connections->remove(sock);
      refusal = "no thread can be started for it";
      break;
    case connection_table_t::admission_t::peer_full:
      refusal = "its " + peer.key.substr(0, peer.key.find(' ')) + " holds " + std::to_string(connections_per_peer) +
                " connections";
      break;
    case connection_table_t::admission_t::server_full:
      refusal = "other peers hold the server's " + std::to_string(peer_limit) + " connections, none of them idle";
      break;
  }
  turn_away(sock);
  if (refusal_log) {
    logger::log_format(refusal_log, logger::level_t::warning, "connection from %s (%s) refused: %s.", peer.address,
                       peer.key, refusal);
  }
  return false;
}

bool http_server_t::serve_connection(socket_t sock) {
  // What the system holds of answers not yet taken by their peers, at most
  // peer_limit times this doubled (the kernel keeps room for its bookkeeping).
  setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &send_buffer_bytes, sizeof send_buffer_bytes);
  connection_stream_t stream(sock, to_milliseconds(read_timeout_sec_, read_timeout_usec_), *connections,
                             {held_body_bytes, takes_bodies ? body_budget_factor * payload_max_length_ : 0});
  bool served = false;
  for (size_t requests_left = keep_alive_max_count_; requests_left > 0; --requests_left) {
    const auto header = stream.read_request_header(std::chrono::seconds(keep_alive_timeout_sec_), header_timeout, svr_sock_);
    if (header == connection_stream_t::header_t::too_large) stream.refuse(kHeaderTooLarge);
    if (header != connection_stream_t::header_t::complete) break;
    const framing_t framing = request_framing(stream.pending_header());
    if (framing == framing_t::malformed) {
      stream.refuse(kBadRequest);
      break;
    }
    if (request_target(stream.pending_header()).size() > max_request_target_bytes) {
      stream.refuse(kUriTooLong);
      break;
    }
    const std::vector<std::string> ranges = stream.take_fields("Range");
    bool connection_closed = false;
    bool parsed = false;
    served = process_request(stream, requests_left == 1, connection_closed, [&](httplib::Request& request) {
      parsed = true;
      // Byte ranges are answered by send_file alone, within its bounds.
      for (const auto& range : ranges) request.set_header("Range", range);
      if (framing == framing_t::close_after_answer) stream.close_after_answer(request);
      prepare_body(request, stream, payload_max_length_, takes_bodies);
    });
    // A body the routes left unread (a refusal before routing) would be read as the next request.
    if (stream.body_left_unread()) stream.close_after_answer();
    stream.release_body();
    // After a request line or header that could not be parsed (answered 400 or 414) the rest
    // of the connection's bytes have no known framing.
    if (!served || !parsed || connection_closed || stream.ended()) break;
  }
  stream.finish();
  connections->remove(sock);
  ::close(sock);
  return served;
}

int bind_server(http_server_t& server, const std::string& host, int port) {
  // Address reuse for quick restarts, but no SO_REUSEPORT: a port another socket
  // listens on must stay taken.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Small responses go out at once instead of waiting for the peer's delayed acknowledgement.
  server.set_tcp_nodelay(true);
  const int bound = port == 0 ? server.bind_to_any_port(host) : server.bind_to_port(host, port) ? port : -1;
  if (bound > 0) server.widen_listen_queue();
  return bound;
}

std::future<int> launch_listener(http_server_t& server, std::function<int()> listen) {
  server.accept_loop_started = false;
  std::future<int> task;
  try {
    task = std::async(std::launch::async, win::with_signal_stack(std::move(listen)));
  } catch (const std::system_error& error) {
    if (server.refusal_log)
      logger::log_format(server.refusal_log, logger::level_t::error, "server not started: no thread to listen (%s).",
                         error.what());
    std::promise<int> not_listening;
    not_listening.set_value(-1);
    return not_listening.get_future();
  }
  while (!server.accept_loop_started && task.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
  }
  return task;
}

void stop_listener(httplib::Server& server, std::future<int>& listen_task) {
  server.stop();
  if (listen_task.valid()) listen_task.wait();
}

std::string loggable(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  const bool all_utf8 = logger::is_utf8(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    const std::size_t length = all_utf8 ? 1 : logger::utf8_character_length(std::string_view(text).substr(at));
    if (length == 0 || c < 0x20 || c == 0x7f) {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xf];
      ++at;
    } else {
      out.append(text, at, length);
      at += length;
    }
  }
  return out;
}

}  // namespace zorvik
