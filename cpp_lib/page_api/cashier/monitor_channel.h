#pragma once
// Pushes to the game-monitor programs' window.
#include <cstdint>
#include <string>

namespace zorvik {

// Ids of the monitor texts: pushed (and kept pending while the push fails) and stored for
// the UDP service.
inline constexpr std::int32_t monitor_push_id = 1000;
inline constexpr std::int32_t spread_push_id = 1001;
inline constexpr std::int32_t monitor_store_id = 2000;
inline constexpr std::int32_t spread_store_id = 2001;
// UDP port on which the monitor programs ask for the stored texts.
inline constexpr std::uint16_t monitor_udp_port = 5569;

// Sends `text` with `id` to the monitor window as WM_COPYDATA (2 s time-out); true when the
// window accepted it. The window is looked up again after a failed send.
bool send_monitor_message(const std::string& text, std::int32_t id);

}  // namespace zorvik
