#include "plugins/trellin/game_poll.h"

#include <pthread.h>
#include <strings.h>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

#include "platform/win/core/named_objects.h"
#include "plugins/trellin/contained.h"
#include "plugins/trellin/plugin.h"
#include "plugins/trellin/process_list.h"
#include "plugins/trellin/worker_thread.h"

namespace {

constexpr const wchar_t* user_block_name = L"Local\\ZorvikUser";
constexpr std::size_t user_block_size = 32;
constexpr std::uint32_t poll_seconds = 10;
constexpr std::uint32_t report_seconds = 300;

// The game client's executable name, with ".exe" added when it lacks one.
const std::string& game_image_name() {
  static const std::string name = [] {
    std::string image = "NZMClient.exe";
    if (image.find(".exe") == std::string::npos) image += ".exe";
    return image;
  }();
  return name;
}

// Kept across stops and starts; a worker that was left running after a stop may still finish
// a step, so steps are serialised.
struct poll_state {
  std::mutex step;
  std::int32_t last_user = 0;
  std::uint32_t last_pid = 0;
  std::uint32_t play_seconds = 0;
};

static_assert(std::is_trivially_destructible_v<poll_state>);

poll_state& state() {
  static poll_state poll;  // trivially destructible: left in place for a worker still running at unload
  return poll;
}

// A child forked while a worker was inside a step finds the state free.
[[maybe_unused]] const int g_fork_handlers =
    pthread_atfork([] { state().step.lock(); }, [] { state().step.unlock(); }, [] { state().step.unlock(); });

// The user id as a base-10 conversion reads it; 0 when there is none or it is out of range.
std::int32_t parse_user_id(const std::string& text) {
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(start, &end, 10);
  if (end == start || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return 0;
  return static_cast<std::int32_t>(value);
}

// Every call into the host goes through here. Checked before every call: a worker that Stop
// gave up on calls nobody. What the host throws, or making the text, stays with this call: the
// worker and the report's other call go on.
template <typename MakeText>
void send_to_host(IPluginHost* host, bool (IPluginHost::*callback)(const char*, std::size_t), MakeText make_text) {
  if (!host || !COneThread::MayCallOut()) return;
  run_contained([&] {
    const std::string text = make_text();
    (host->*callback)(text.c_str(), text.size());
  });
}

void report(std::uint32_t pid, std::uint32_t online) {
  GameOnlineInfo info;
  {
    const CMyCSLockHolder held(info.lock);
    info.pid = pid;
    info.online = online;
  }

  IPluginHost* host = CurrentHost();
  send_to_host(host, &IPluginHost::OnLog, [&] { return StrFormat("%s", BuildReportJson(info).c_str()); });
  send_to_host(host, &IPluginHost::OnData, [&] { return BuildReportJson(info); });
}

}  // namespace

void SendLogLine(const char* line) {
  send_to_host(CurrentHost(), &IPluginHost::OnLog, [line] { return std::string(line); });
}

std::string ReadSharedUserId() {
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, user_block_name);
  if (!mapping) return "0";
  // Copied, not mapped: any program of the user can cut the block short while it is read.
  char text[user_block_size];
  const long length = win::read_mapping(mapping, text, sizeof text);
  CloseHandle(mapping);
  if (length < 0) return "0";
  return std::string(text, strnlen(text, static_cast<std::size_t>(length)));
}

std::uint32_t FindGameProcess() {
  process_listing listing = ProcessListing();
  if (!listing) return 0;
  try {
    std::vector<process_entry> processes;
    if (!listing(processes)) return 0;
    for (const auto& process : processes) {
      if (strcasecmp(process.image_name.c_str(), game_image_name().c_str()) == 0) return process.pid;
    }
  } catch (const std::bad_alloc&) {
  }
  return 0;
}

std::string BuildReportJson(GameOnlineInfo& info) {
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  const CMyCSLockHolder held(info.lock);  // the writer allocates, and may throw
  writer.StartObject();
  writer.Key("type");
  writer.String("NZM");
  writer.Key("data");
  writer.StartObject();
  writer.Key("pid");
  writer.Uint(info.pid);
  writer.Key("online");
  writer.Uint(info.online);
  writer.EndObject();
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string StrFormat(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list measuring;
  va_copy(measuring, arguments);
  int needed = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  std::string text;
  try {
    text.assign(static_cast<std::size_t>(needed < 0 ? 0 : needed) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, arguments);
    text.resize(std::strlen(text.c_str()));
  } catch (const std::bad_alloc&) {
    text.clear();
  }
  va_end(arguments);
  return text;
}

namespace {

// Advances the poll state by one step; true when (pid, online) is to be reported.
bool advance_poll(std::int32_t user, std::uint32_t pid, std::uint32_t& online) {
  poll_state& poll = state();
  std::lock_guard lock(poll.step);
  if (pid == 0) {
    poll.last_pid = 0;
    poll.play_seconds = 0;
    return false;
  }
  online = 0;
  if (pid != poll.last_pid) {
    poll.last_pid = pid;
    poll.play_seconds = 0;
  } else {
    poll.play_seconds += poll_seconds;
    if (poll.play_seconds >= report_seconds) {
      online = report_seconds;
      poll.play_seconds = 0;
    } else if (user == poll.last_user) {
      return false;
    }
  }
  if (user == 0) return false;
  if (user != poll.last_user) {
    online = 0;
    poll.play_seconds = 0;
  }
  poll.last_user = user;
  return true;
}

}  // namespace

void ResetPollState() {
  poll_state& poll = state();
  std::lock_guard lock(poll.step);
  poll.last_user = 0;
  poll.last_pid = 0;
  poll.play_seconds = 0;
}

void PollOnce() {
  const std::int32_t user = parse_user_id(ReadSharedUserId());
  const std::uint32_t pid = FindGameProcess();
  std::uint32_t online = 0;
  if (advance_poll(user, pid, online)) report(pid, online);  // outside the state's lock: the host may block
}
