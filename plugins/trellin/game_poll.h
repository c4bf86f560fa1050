#pragma once
// One poll for game activity: the logged-in user from the user block, the game client's
// process, and the report to the host.

#include <cstdint>
#include <string>

#include "plugins/trellin/sync_objects.h"

// One report: the game process and its seconds online.
struct GameOnlineInfo {
  std::uint32_t pid = 0;
  std::uint32_t online = 0;
  CMyCSLock lock;
};

// One poll step; run by the worker only.
void PollOnce();
// Forgets what earlier steps saw: each load of the plug-in starts afresh.
void ResetPollState();
// The user block's text, or "0" when there is no block.
std::string ReadSharedUserId();
// The id of the first running game client process, 0 when none runs.
std::uint32_t FindGameProcess();
// The report as pretty-printed JSON.
std::string BuildReportJson(GameOnlineInfo& info);
// printf-style formatting into a string; empty when it cannot be allocated.
std::string StrFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Sends a log line to the host, when one is set.
void SendLogLine(const char* line);
