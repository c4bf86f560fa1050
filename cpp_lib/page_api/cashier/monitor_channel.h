#pragma once
// Ids and port of the channel to the game-monitor programs.
#include <cstdint>

namespace zorvik {

// Ids of the monitor texts: pushed (and kept pending while the push fails) and stored for
// the UDP service.
inline constexpr std::int32_t monitor_push_id = 1000;
inline constexpr std::int32_t spread_push_id = 1001;
inline constexpr std::int32_t monitor_store_id = 2000;
inline constexpr std::int32_t spread_store_id = 2001;
// UDP port on which the monitor programs ask for the stored texts.
inline constexpr std::uint16_t monitor_udp_port = 5569;

}  // namespace zorvik
