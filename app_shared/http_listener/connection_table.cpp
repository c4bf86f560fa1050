/*
 * Keeps one entry per socket and a count per peer key, all under one mutex. admit counts peers
 * other than the program's own, and when the all-peer cap is reached it evicts one idle or
 * header-phase connection. remove undoes those counts. An evicted entry stays in the table until
 * its own worker removes it, but it stops counting in peers_held at eviction.
 */
#include "app_shared/http_listener/connection_table.h"

#include <sys/socket.h>

namespace zorvik::http {

connection_table_t::admission_t connection_table_t::admit(socket_t sock, const peer_t& peer, size_t per_peer,
                                                          size_t all_peers) {
  std::lock_guard lock(mutex);
  if (!peer.own) {
    const auto held = per_peer_held.find(peer.key);
    // A peer at its own cap is refused before any eviction is tried, so it cannot push out other
    // peers.
    if (held != per_peer_held.end() && held->second >= per_peer) return admission_t::peer_full;
    if (peers_held >= all_peers && !evict_one()) return admission_t::server_full;
    ++per_peer_held[peer.key];
    ++peers_held;
  }
  entries[sock] = {peer.key, peer.own, phase_t::busy, std::chrono::steady_clock::now()};
  return admission_t::admitted;
}

void connection_table_t::enter(socket_t sock, phase_t phase) {
  std::lock_guard lock(mutex);
  const auto found = entries.find(sock);
  if (found == entries.end()) return;
  found->second.phase = phase;
  found->second.since = std::chrono::steady_clock::now();
}

void connection_table_t::remove(socket_t sock) {
  std::lock_guard lock(mutex);
  const auto found = entries.find(sock);
  if (found == entries.end()) return;
  const entry_t& entry = found->second;
  if (!entry.own) {
    const auto held = per_peer_held.find(entry.key);
    if (--held->second == 0) per_peer_held.erase(held);
    // An evicted entry gave up its place in peers_held in evict_one, so it is not counted down
    // twice; per_peer_held still counted it until now.
    if (!entry.evicted) --peers_held;
  }
  entries.erase(found);
}

bool connection_table_t::evict_one() {
  auto chosen = entries.end();
  for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
    const entry_t& candidate = entry->second;
    if (candidate.own || candidate.evicted || (candidate.phase != phase_t::idle && candidate.phase != phase_t::header)) {
      continue;
    }
    if (chosen == entries.end() || goes_first(candidate, chosen->second)) chosen = entry;
  }
  if (chosen == entries.end()) return false;
  chosen->second.evicted = true;
  --peers_held;
  ::shutdown(chosen->first, SHUT_RDWR);
  return true;
}

bool connection_table_t::goes_first(const entry_t& a, const entry_t& b) const {
  const size_t held_a = per_peer_held.at(a.key), held_b = per_peer_held.at(b.key);
  // For example, a connection of a peer holding 3 goes before one of a peer holding 1; on a tie,
  // idle goes before header (enum order), then the older `since`.
  if (held_a != held_b) return held_a > held_b;
  if (a.phase != b.phase) return a.phase < b.phase;
  return a.since < b.since;
}

}  // namespace zorvik::http
