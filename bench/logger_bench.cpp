// Lines per second through one log channel (logger_t + per-day file) and through spdlog's basic
// file sink, from 1 and from 8 threads: 1,000,000 info lines, of which the channel drops all
// beyond its 10 MiB daily cap, and a run that stays under the cap, where every line is written.
// Usage: logger_bench [lines]
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cpp_lib/framework/logger.h"
#include "cpp_lib/framework/sys_util_config.h"
#include "cpp_lib/framework/task_pool.h"
#include "cpp_lib/framework/text_convert.h"

namespace {

const std::string message = "pc_shutdown({\"delay\":0,\"force\":true}) from the benchmark";
// "[YYYY-mm-dd HH:MM:SS] [info] " + message + "\n"
const std::size_t line_bytes = 29 + message.size() + 1;
// Lines that fill 90% of the channel's daily file cap.
const long lines_under_cap = static_cast<long>(10 * 1024 * 1024 / 10 * 9 / line_bytes);

// Seconds taken by `threads` threads calling `log_line` `lines` times in all.
double run_threads(int threads, long lines, const std::function<void()>& log_line) {
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    long share = lines / threads + (t < lines % threads ? 1 : 0);
    workers.emplace_back([share, &log_line] {
      for (long i = 0; i < share; ++i) log_line();
    });
  }
  for (auto& worker : workers) worker.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::uintmax_t folder_bytes(const std::filesystem::path& folder) {
  std::uintmax_t bytes = 0;
  for (const auto& file : std::filesystem::directory_iterator(folder)) bytes += file.file_size();
  return bytes;
}

// The channel as every component builds it, writing into <dir>/log/.
double run_channel(const std::filesystem::path& dir, int threads, long lines) {
  sys_util::set_app_dir_for_testing(utf8_to_wstring(dir.string() + "/"));
  auto start = std::chrono::steady_clock::now();
  {
    logger::logger_t channel;
    auto log = logger::make_log_callback(channel);
    task::task_pool_t pool(log);
    logger::sink::per_day_file_t file(channel, pool, "bench");
    pool.start();
    run_threads(threads, lines, [&] { log(logger::level_t::info, message); });
    pool.stop();
  }  // the file is flushed and closed here
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double run_spdlog(const std::filesystem::path& dir, int threads, long lines) {
  auto start = std::chrono::steady_clock::now();
  {
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>((dir / "spdlog.log").string());
    spdlog::logger log("bench", sink);
    run_threads(threads, lines, [&] { log.info(message); });
    log.flush();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One table row per logger and thread count.
void compare(const char* title, long lines) {
  std::printf("%s: %ld info lines of %zu bytes of text per run\n", title, lines, message.size());
  std::printf("%-8s %-10s %14s %14s %12s\n", "threads", "logger", "lines/s", "bytes on disk", "vs spdlog");
  for (int threads : {1, 8}) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zorvik-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;
    const std::filesystem::path dir = pattern;
    std::filesystem::create_directories(dir / "spd");
    double ours = run_channel(dir, threads, lines);
    double theirs = run_spdlog(dir / "spd", threads, lines);
    std::printf("%-8d %-10s %14.0f %14ju %11.2fx\n", threads, "channel", lines / ours, folder_bytes(dir / "log"),
                theirs / ours);
    std::printf("%-8d %-10s %14.0f %14ju %12s\n", threads, "spdlog", lines / theirs, folder_bytes(dir / "spd"), "1.00x");
    std::filesystem::remove_all(dir);
  }
}

}  // namespace

int main(int argc, char** argv) {
  long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
  compare("Past the daily cap (the channel drops most lines)", lines);
  std::printf("\n");
  compare("Under the daily cap (every line written)", std::min(lines, lines_under_cap));
  return 0;
}
