// download_materials of a 50 MB archive served by nginx on loopback: the time from the call to
// the report, and the peak resident memory the run adds (the body is held in memory). Needs
// nginx on PATH.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app_olvane/page_api/ad_materials.h"
#include "app_olvane/tests/fake_archive_server.h"
#include "bench/wrk_bench.h"
#include "cpp_lib/framework/sys_util_config.h"
#include "cpp_lib/framework/text_convert.h"
#include "tests/support/peak_memory.h"

namespace fs = std::filesystem;

namespace {

// Five downloads; after sorting, index runs / 2 = 2 is the median, the third of the five times.
constexpr int runs = 5;

// 50 MB of pictures that do not compress, as a zip in `folder`.
void write_archive(const fs::path& folder, const std::string& name) {
  // The fixed seed gives the same bytes on every run, and random bytes do not compress, so 25
  // entries of 2 MiB make an archive of about 52.4 MB.
  std::mt19937 random(7);
  material_zip::entries_t entries;
  for (int index = 0; index < 25; ++index) {
    std::string bytes(2 * 1024 * 1024, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    entries.emplace_back(std::to_string(index) + ".png", std::move(bytes));
  }
  // make_zip builds the archive through a scratch file and returns its bytes, which are written
  // under the served name before the scratch file goes.
  const std::string zip = material_zip::make_zip(folder / "scratch.zip", entries);
  std::ofstream(folder / name, std::ios::binary) << zip;
  fs::remove(folder / "scratch.zip");
}

}  // namespace

int main() {
  const fs::path work = fs::temp_directory_path() / ("ad-materials-bench-" + std::to_string(getpid()));
  const fs::path served = work / "served";
  const fs::path exe_dir = work / "exe" / "run";
  fs::create_directories(served);
  fs::create_directories(exe_dir);
  fs::create_directories(work / "config");
  write_archive(served, "ad0.zip");
  // Hard links give runs 1 to 4 their own URLs, ad1.zip to ad4.zip, while the disk holds one copy
  // of the archive.
  for (int run = 1; run < runs; ++run) fs::create_hard_link(served / "ad0.zip", served / ("ad" + std::to_string(run) + ".zip"));
  std::printf("archive %.1f MB\n", static_cast<double>(fs::file_size(served / "ad0.zip")) / 1e6);

  const int port = wrk_bench::free_port();
  const pid_t nginx = wrk_bench::start_nginx(served, work / "nginx", port);
  if (nginx < 0) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  // The app directory is pointed inside the work folder, which remove_all deletes at the end.
  sys_util::set_app_dir_for_testing(utf8_to_wstring(exe_dir.string() + "/"));
  const auto quiet = [](logger::level_t, const std::string&) {};
  zorvik::ad_materials_t materials{quiet, quiet};
  std::chrono::steady_clock::time_point reported;
  // The first sink stamps the time of the report; the second sink's calls are ignored.
  materials.set_sinks([&](const std::string&) { reported = std::chrono::steady_clock::now(); }, [](int, const std::string&) {});

  std::vector<double> milliseconds;
  for (int run = 0; run < runs; ++run) {
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/ad" + std::to_string(run) + ".zip";
    // The meter is made before the call, so growth() counts only what this download adds.
    const test_support::memory_peak_meter memory;
    const auto start = std::chrono::steady_clock::now();
    materials.download(R"({"url":")" + url + R"("})");
    // The time runs from the call to the stamp the report sink set, not to when download returns.
    milliseconds.push_back(std::chrono::duration<double, std::milli>(reported - start).count());
    std::printf("run %d  time to the report %8.1f ms  peak added %6.1f MB\n", run, milliseconds.back(),
                static_cast<double>(memory.growth()) / (1 << 20));
  }
  std::sort(milliseconds.begin(), milliseconds.end());
  std::printf("median time to the report %.1f ms\n", milliseconds[runs / 2]);

  // SIGQUIT asks nginx to shut down gracefully; waitpid reaps it before the folder is removed.
  kill(nginx, SIGQUIT);
  waitpid(nginx, nullptr, 0);
  fs::remove_all(work);
  return 0;
}
