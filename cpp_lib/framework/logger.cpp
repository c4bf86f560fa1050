/*
 * Formats log lines for a channel and hands them to its sinks; file sinks buffer the lines and
 * write them into one file per local day. logger_t::write stamps a line once and calls every sink
 * under a shared lock. per_day_file_t's impl holds the current file_t under its mutex and
 * registers a sink that appends to it. It puts two timing tasks on the pool: a rotation first run
 * at the next local midnight and a flush every 10 s. A list of weak pointers lets the flush-all
 * functions reach each live per-day file.
 */
#include "cpp_lib/framework/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <type_traits>
#include <vector>

#include "cpp_lib/framework/clock.h"
#include "cpp_lib/framework/sys_util_config.h"
#include "cpp_lib/framework/task_pool.h"
#include "cpp_lib/framework/text_convert.h"
#include "platform/win/core/private_files.h"
#include "platform/win/core/trusted_file.h"

namespace logger {
namespace {

// takes_lines compares the file's size on disk with this before each line, so lines still buffered
// can carry a file a little past it.
constexpr std::uintmax_t max_file_size = 10 * 1024 * 1024;
// A file's buffer is written out when it holds this much, and holds at most held_while_failing
// while writes fail.
constexpr std::size_t buffer_size = 8 * 1024;
constexpr std::size_t held_while_failing = 64 * 1024;
constexpr auto flush_interval = std::chrono::seconds(10);
constexpr auto rotation_interval = std::chrono::hours(24);

using local_time_text = char[32];

// `when` as local time in `format`, into `text`; the length written.
std::size_t write_local_time(std::time_t when, const char* format, local_time_text& text) {
  std::tm local{};
  localtime_r(&when, &local);
  // strftime gives 0 when the text does not fit in 32 bytes, and the text is then empty.
  return std::strftime(text, sizeof text, format, &local);
}

std::string format_local_time(std::chrono::system_clock::time_point when, const char* format) {
  local_time_text text;
  return std::string(text, write_local_time(std::chrono::system_clock::to_time_t(when), format, text));
}

// "YYYY-mm-dd HH:MM:SS" local time, formatted once per second (and time zone) on each thread.
// The cache has no destructor: a line written at the process's exit, after the thread's
// destructors ran (a log file's last lines), still finds it whole.
std::string_view line_time_stamp(std::chrono::system_clock::time_point now) {
  struct formatted {
    std::time_t second = -1;
    long zone_offset = 0;
    const char* zone_name = nullptr;
    std::size_t length = 0;
    local_time_text text;
  };
  static_assert(std::is_trivially_destructible_v<formatted>);
  thread_local formatted stamp;
  const std::time_t second = std::chrono::system_clock::to_time_t(now);
  // The cached text is formatted again when the second changes or when the process's time zone
  // differs from the cached one (as after tzset).
  if (second != stamp.second || ::timezone != stamp.zone_offset || ::tzname[0] != stamp.zone_name) {
    stamp.length = write_local_time(second, "%Y-%m-%d %H:%M:%S", stamp.text);
    stamp.second = second;
    stamp.zone_offset = ::timezone;
    stamp.zone_name = ::tzname[0];
  }
  return {stamp.text, stamp.length};
}

// 00:00:00 local time of the day after `now`.
std::chrono::system_clock::time_point next_local_midnight(std::chrono::system_clock::time_point now) {
  // Taking the date 24 hours ahead and zeroing its time gives that date's midnight; tm_isdst -1
  // lets mktime decide whether daylight time applies then.
  std::time_t tomorrow = std::chrono::system_clock::to_time_t(now) + 86400;
  std::tm local{};
  localtime_r(&tomorrow, &local);
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

}  // namespace

const char* level_name(level_t level) {
  static const char* const names[] = {"trace", "debug", "info", "notice", "warning", "error", "critical"};
  // Indexed by the enum's value: the names follow level_t's order.
  return names[static_cast<std::uint8_t>(level)];
}

struct logger_t::impl {
  std::map<int, sink_callback_t> sinks;
  bool verbose = false;
  std::atomic<int> next_id{0};
  // Writers take it shared, so threads write at once; add_sink and remove_sink take it
  // exclusively, so once remove_sink returns its sink is neither running nor called again.
  std::shared_mutex sinks_lock;
};

logger_t::logger_t() : impl_(std::make_unique<impl>()) {
  impl_->verbose = sys_util::to_bool(utf8_to_wstring(sys_util::read_config_ini(L"log", L"level", L"0")));
}

logger_t::~logger_t() = default;

int logger_t::add_sink(sink_callback_t sink) {
  // The id is taken before the lock; the atomic keeps two concurrent calls from getting one id.
  int id = ++impl_->next_id;
  std::unique_lock lock(impl_->sinks_lock);
  impl_->sinks.emplace(id, std::move(sink));
  return id;
}

void logger_t::remove_sink(int id) {
  std::unique_lock lock(impl_->sinks_lock);
  impl_->sinks.erase(id);
}

namespace {

// "[YYYY-mm-dd HH:MM:SS] [level] text\n", local time.
std::string format_line(level_t level, const std::string& text) {
  std::string line;
  // 40 bytes cover the brackets, the 19-character stamp, the longest level name and the newline
  // (34 bytes), so the line does not grow.
  line.reserve(text.size() + 40);
  line += '[';
  line += line_time_stamp(task::clock::system_now());
  line += "] [";
  line += level_name(level);
  line += "] ";
  line += text;
  line += '\n';
  return line;
}

}  // namespace

void logger_t::write(level_t level, const std::string& text) {
  const std::string line = format_line(level, text);
  std::shared_lock lock(impl_->sinks_lock);
  // Sinks run on the writer's thread under the shared lock, so a sink must not add or remove sinks
  // of this channel.
  for (const auto& [id, sink] : impl_->sinks) sink(line);
}

bool logger_t::verbose() const { return impl_->verbose; }

log_callback_t make_log_callback(logger_t& channel) {
  return [&channel](level_t level, const std::string& text) {
    // Trace and debug pass only on a verbose channel; info and above always pass.
    if (channel.verbose() || level > level_t::debug) channel.write(level, text);
  };
}

namespace sink {

file_t::file_t(std::filesystem::path path) : path_(std::move(path)) { open_file(); }

file_t::~file_t() {
  // One last try at the held lines; what still stays unwritten is counted on stderr before the
  // descriptor closes.
  flush();
  report_unwritten_lines();
  if (fd_ >= 0) ::close(fd_);
}

bool file_t::open_file() {
  win::create_private_directories(path_.parent_path());
  win::create_private_file(path_);
  const int fd = win::open_trusted_file(path_, O_WRONLY | O_APPEND, win::any_regular_file);
  // errno is kept at once, before later calls can change it; it names the cause in the lost-lines
  // line.
  if (fd < 0) failure_ = errno;
  fd_ = fd;
  return fd >= 0;
}

void file_t::write(const std::string& line) {
  if (takes_lines()) append(line);
}

bool file_t::takes_lines() const {
  if (fd_ < 0) return true;  // held until the file can be made
  struct stat status {};
  // Each line costs a stat of the path: a file removed, replaced by a non-regular file, or grown
  // past 10 MiB refuses lines at once.
  if (::stat(path_.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  return static_cast<std::uintmax_t>(status.st_size) <= max_file_size;
}

void file_t::append(const std::string& line) {
  // After a failed write every line tries again, so that logging resumes once there is space.
  if (failing_ || buffer_.size() + line.size() > buffer_size) flush();
  // While failing, lines beyond 64 KiB held are only counted: with 64 000 bytes held, a 2 000-byte
  // line (66 000 > 65 536) is dropped and lost_lines_ rises by one.
  if (failing_ && buffer_.size() + line.size() > held_while_failing) {
    ++lost_lines_;
    return;
  }
  // A line longer than 8 KiB is still kept whole; it goes out at the next append or flush.
  buffer_ += line;
}

// Then the line about lines lost meanwhile, when there were any.
void file_t::flush() {
  // The count waits while the buffer is not written out fully.
  if (!write_out_buffer() || lost_lines_ == 0) return;
  // The buffer is empty here, so the error line is written alone; when that write fails it stays
  // held and failing_ is set again.
  buffer_ = lost_lines_line(lost_lines_);
  lost_lines_ = 0;
  write_out_buffer();
}

std::string file_t::lost_lines_line(unsigned long count) const {
  return format_line(level_t::error, std::to_string(count) + " log lines lost: writing " + path_.filename().string() +
                                         " failed (" + std::strerror(failure_) + ")");
}

void file_t::take_unwritten_lines(file_t& older) {
  // The older file's lines go first, keeping the order they were logged in.
  buffer_.insert(0, older.buffer_);
  older.buffer_.clear();
  lost_lines_ += older.lost_lines_;
  older.lost_lines_ = 0;
  if (!buffer_.empty() || lost_lines_ > 0) {
    failing_ = true;  // written with the next line
    failure_ = older.failure_;
  }
}

void file_t::report_unwritten_lines() {
  // Each held line ends with '\n': two held lines and 3 lost ones give "5 log lines lost".
  const auto held = static_cast<unsigned long>(std::count(buffer_.begin(), buffer_.end(), '\n'));
  if (held + lost_lines_ == 0) return;
  std::fputs(lost_lines_line(held + lost_lines_).c_str(), stderr);
  buffer_.clear();
  lost_lines_ = 0;
  failing_ = false;
}

bool file_t::write_out_buffer() {
  // A missing file is made again only when there is something to write; with an empty buffer the
  // call succeeds without one.
  if (fd_ < 0 && !buffer_.empty() && !open_file()) {
    failing_ = true;
    return false;
  }
  std::size_t written = 0;
  while (written < buffer_.size()) {
    const ssize_t result = ::write(fd_, buffer_.data() + written, buffer_.size() - written);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) {
      // A write of 0 bytes makes no progress; it is taken as ENOSPC so that the loop ends with a
      // cause to report.
      failure_ = result < 0 ? errno : ENOSPC;
      break;
    }
    written += static_cast<std::size_t>(result);
  }
  // Only the written part is dropped: 3 000 of 5 000 bytes written leaves 2 000 for the next try.
  buffer_.erase(0, written);
  failing_ = !buffer_.empty();
  return !failing_;
}

// Shared through shared_from_this by the sink and the pool's tasks, so it lives as long as any of
// them holds it.
struct per_day_file_t::impl : std::enable_shared_from_this<per_day_file_t::impl> {
  logger_t* channel;
  task::task_pool_t* pool;
  std::shared_ptr<file_t> file;
  std::mutex mutex;

  impl(logger_t& channel_, task::task_pool_t& pool_) : channel(&channel_), pool(&pool_) {}

  static std::shared_ptr<file_t> make_file(const std::string& name) {
    // The date is read when the file is made, so a file made after local midnight carries the new
    // day.
    std::string relative = "log/" + name + "-" + format_local_time(task::clock::system_now(), "%Y%m%d") + ".log";
    std::wstring path = sys_util::get_app_dir() + cp936_to_wstring(relative);
    return std::make_shared<file_t>(wstring_to_utf8(path));
  }

  int open_sink(const std::string& name) {
    {
      // Made outside the lock: appends keep reaching the old file while directories and the file
      // are made.
      auto next = make_file(name);
      std::lock_guard lock(mutex);
      if (file) {
        file->flush();  // into the day's own file while it takes them
        // What the old file still could not write moves ahead of the new file's lines and goes out
        // with its next line.
        next->take_unwritten_lines(*file);
      }
      file = std::move(next);
    }
    return channel->add_sink([self = shared_from_this()](const std::string& line) {
      const std::shared_ptr<file_t> checked = self->current_file();
      if (!checked->takes_lines()) return;  // the file-status call stays outside the lock
      std::lock_guard lock(self->mutex);
      if (self->file != checked && !self->file->takes_lines()) return;  // rotated meanwhile
      self->file->append(line);
    });
  }

  std::shared_ptr<file_t> current_file() {
    std::lock_guard lock(mutex);
    return file;
  }

  void flush() {
    std::lock_guard lock(mutex);
    file->flush();
  }

  void flush_for_exit() {
    std::lock_guard lock(mutex);
    file->flush();
    file->report_unwritten_lines();
  }

  void start(const std::string& name);
};

namespace {

// Every live per-day file, for flush_all_per_day_files.
std::mutex open_files_mutex;
// Weak pointers: being listed does not keep a file alive, and expired entries are pruned at each
// registration.
std::vector<std::weak_ptr<per_day_file_t::impl>> open_files;

void remember_open_file(const std::shared_ptr<per_day_file_t::impl>& file) {
  std::lock_guard lock(open_files_mutex);
  std::erase_if(open_files, [](const auto& entry) { return entry.expired(); });
  open_files.push_back(file);
}

// Each run moves the channel to the file of the current local day.
struct rotate_task_t {
  std::shared_ptr<per_day_file_t::impl> impl;
  int id;
  std::string name;

  std::chrono::system_clock::duration operator()() {
    // Old and new sink would both append to the current file, so the old one is removed first to
    // keep lines from being written twice.
    impl->channel->remove_sink(id);
    id = impl->open_sink(name);
    return rotation_interval;
  }
};

}  // namespace

void per_day_file_t::impl::start(const std::string& name) {
  int id = open_sink(name);
  remember_open_file(shared_from_this());
  auto now = task::clock::system_now();
  // The first rotation runs at the next local midnight, the first flush 10 s from now.
  pool->add_timing_task(next_local_midnight(now), rotate_task_t{shared_from_this(), id, name});
  pool->add_timing_task(now + flush_interval, [self = shared_from_this()] {
    self->flush();
    return std::chrono::system_clock::duration(flush_interval);
  });
}

namespace {

// Strong pointers are taken under the mutex and flushed after it is released, so no file ends
// during its flush.
std::vector<std::shared_ptr<per_day_file_t::impl>> live_per_day_files() {
  std::vector<std::shared_ptr<per_day_file_t::impl>> files;
  std::lock_guard lock(open_files_mutex);
  for (const auto& entry : open_files) {
    if (auto file = entry.lock()) files.push_back(std::move(file));
  }
  return files;
}

}  // namespace

void flush_all_per_day_files() {
  for (const auto& file : live_per_day_files()) file->flush();
}

void flush_all_per_day_files_for_exit() {
  for (const auto& file : live_per_day_files()) file->flush_for_exit();
}

per_day_file_t::per_day_file_t(logger_t& channel, task::task_pool_t& pool, const std::string& name)
    : impl_(std::make_shared<impl>(channel, pool)) {
  impl_->start(name);
}

}  // namespace sink
}  // namespace logger
