#pragma once
// A server's open connections: how many each peer holds and what each is doing, so that a
// newcomer is admitted, refused, or given the place of another peer's idle connection.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

#include <httplib.h>

#include "app_shared/http_listener/peer_accounts.h"

namespace zorvik::http {

class connection_table_t {
 public:
  // Waiting for a request to begin (or dropping what a refused peer still sends), reading a
  // request header, serving a request, or sending its answer.
  enum class phase_t { idle, header, busy, sending };
  enum class admission_t { admitted, peer_full, server_full };

  // Enters `sock` of `peer`. The program's own account and root always enter. Another peer
  // enters while it holds fewer than `per_peer` connections; when the other peers hold
  // `all_peers`, a connection of theirs that is idle or still sending its header is shut to
  // make room, and without one the newcomer does not enter.
  admission_t admit(socket_t sock, const peer_t& peer, size_t per_peer, size_t all_peers);

  void enter(socket_t sock, phase_t phase);

  // Called before the socket is closed, so that no other connection's socket is ever shut.
  void remove(socket_t sock);

 private:
  struct entry_t {
    std::string key;
    bool own;
    phase_t phase;
    std::chrono::steady_clock::time_point since;
    bool evicted = false;
  };

  // Shuts a connection of another peer that is idle between requests or still sending its
  // header: of the peer holding the most connections, the longest idle, else the one whose
  // header has been arriving longest. An answer being worked out or sent is never shut. False
  // when there is none.
  bool evict_one();
  bool goes_first(const entry_t& a, const entry_t& b) const;

  std::mutex mutex;
  std::unordered_map<socket_t, entry_t> entries;
  std::unordered_map<std::string, size_t> per_peer_held;
  // Connections of peers other than the program's own account and root, not shut for another.
  size_t peers_held = 0;
};

}  // namespace zorvik::http
