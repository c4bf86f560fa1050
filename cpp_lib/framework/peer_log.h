#pragma once
// Log lines a peer or another process can cause at will (a request, a message from another
// process): each is written on one line with at most clip_size bytes, and a flood writes only
// the first lines of each interval. The others are counted in one warning line
// "<source>: <n> more lines not shown", written before the next line that passes, or by a task on
// the owner's pool once the first limit's interval has passed since the first of them.
#include <string>
#include <vector>

#include "cpp_lib/framework/logger.h"
#include "platform/win/core/line_rate_limiter.h"

namespace task {
class task_pool_t;
}

namespace logger {

// The first 20 lines of each 10 s, and at most 200 an hour.
std::vector<win::line_rate_limiter::limit> default_peer_limits();

// A callback that writes to `log` by the rules above; its copies share one limit. Without a pool
// a count waits for the next line that passes. The end of the last copy writes a count still
// held; the pool may outlive the copies.
log_callback_t make_peer_log_callback(log_callback_t log, std::string source, task::task_pool_t* pool = nullptr,
                                      std::vector<win::line_rate_limiter::limit> limits = default_peer_limits());

}  // namespace logger
