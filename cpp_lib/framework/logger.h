#pragma once
// Log channels: a logger_t per component, fed into one file per local day by per_day_file_t,
// and the printf-like front end log_format.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <locale>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace task {
class task_pool_t;
}

namespace logger {

enum class level_t : std::uint8_t { trace, debug, info, notice, warning, error, critical };

// "trace", "debug", ... as written into the log line.
const char* level_name(level_t level);

using log_callback_t = std::function<void(level_t, const std::string&)>;
using sink_callback_t = std::function<void(const std::string& line)>;

class logger_t {
 public:
  // Reads config/config.ini [log] level once: when it is a true flag, trace and debug lines
  // pass the components' callbacks.
  logger_t();
  ~logger_t();
  logger_t(const logger_t&) = delete;
  logger_t& operator=(const logger_t&) = delete;

  // Registers a sink; ids start at 1 and are never reused.
  int add_sink(sink_callback_t sink);
  void remove_sink(int id);
  // Builds "[YYYY-mm-dd HH:MM:SS] [level] text\n" (local time) and hands it to every sink in
  // ascending id order on the calling thread.
  void write(level_t level, const std::string& text);
  bool verbose() const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

// The log callback a component hands out: writes to `channel` when the channel is verbose or
// the level is above debug. The channel must outlive the callback's copies.
log_callback_t make_log_callback(logger_t& channel);

namespace sink {

// One open log file. Lines are buffered; a line is dropped while the file on disk is not a
// regular file of at most 10 MiB. A write that fails (a full disk, a file that could not be made)
// keeps its lines and is tried again with the next line, the file made again first when it could
// not be; lines beyond what is kept meanwhile are lost, and once writing works again one error
// line says how many. Lines still unwritten when the object ends are counted on stderr.
class file_t {
 public:
  explicit file_t(std::filesystem::path path);
  ~file_t();
  file_t(const file_t&) = delete;
  file_t& operator=(const file_t&) = delete;
  void write(const std::string& line);
  void flush();
  // The two halves of write: whether the file on disk takes lines now (a file-status call,
  // safe from any thread), and appending to the buffer (one thread at a time).
  bool takes_lines() const;
  void append(const std::string& line);
  // Takes the lines `older` could not write, and its count of lost ones, ahead of its own.
  void take_unwritten_lines(file_t& older);
  // One line on stderr counting the lines this file could not write, which are then given up.
  void report_unwritten_lines();

 private:
  // Writes out the buffer; false when the file took only part of it (the rest stays).
  bool write_out_buffer();
  bool open_file();
  // The error line counting `count` lines this file could not write.
  std::string lost_lines_line(unsigned long count) const;

  std::filesystem::path path_;
  std::atomic<int> fd_ = -1;
  std::string buffer_;
  bool failing_ = false;
  int failure_ = 0;
  unsigned long lost_lines_ = 0;
};

// Feeds a channel into "<app dir>/log/<name>-YYYYMMDD.log": rotates to the new day's file at
// local midnight and flushes every 10 s, both as timing tasks on `pool` (which need not be
// started yet). The channel and the pool must outlive the pool's tasks.
class per_day_file_t {
 public:
  per_day_file_t(logger_t& channel, task::task_pool_t& pool, const std::string& name);
  struct impl;

 private:
  std::shared_ptr<impl> impl_;
};

// Flushes every per-day file of the process.
void flush_all_per_day_files();
// The same for paths that end the process without running destructors: lines that cannot be
// written are counted on stderr.
void flush_all_per_day_files_for_exit();

}  // namespace sink

// Front end: copies `format` to `out`; "%%" writes "%", "%" and any one character write the
// next argument; throws std::runtime_error when a placeholder finds no argument left.

// Copies `format` up to its next placeholder (or its end) and returns where it stopped.
inline const char* log_format_copy_text(std::ostream& out, const char* format) {
  for (; *format; ++format) {
    if (*format != '%') {
      out << *format;
    } else if (format[1] == '%') {
      out << '%';
      ++format;
    } else {
      break;
    }
  }
  return format;
}

inline void log_format_step(std::ostream& out, const char* format) {
  if (*log_format_copy_text(out, format)) throw std::runtime_error("invalid format string: missing arguments");
}

template <typename First, typename... Rest>
void log_format_step(std::ostream& out, const char* format, const First& first, const Rest&... rest) {
  format = log_format_copy_text(out, format);
  if (!*format) return;  // arguments left over are not written
  out << first;
  if (format[1]) log_format_step(out, format + 2, rest...);
}

// Formats the message completely, then calls `log` with it once.
template <typename... Args>
void log_format(const log_callback_t& log, level_t level, const char* format, const Args&... args) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  log_format_step(out, format, args...);
  log(level, out.str());
}

}  // namespace logger
