#pragma once
// Advertising materials: zip archives of pictures fetched once per run, unpacked under
// "materials" beside the executable and reported to the page "main" with the image server's port.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "cpp_lib/framework/logger.h"
#include "cpp_lib/framework/outbound_http.h"

namespace zorvik {

// The parts of a material URL "scheme://host[:port]/path".
struct material_url_t {
  std::string host;      // "host[:port]"
  std::string path;      // from the '/' after the host on, query included
  std::string archive;   // the text after the URL's last '/'
  std::string material;  // the archive name up to its last '.'
};

// Why a URL gives no material.
enum class material_url_error_t { no_scheme, no_path, unsafe_name };

// The parts of `url`, or why it has none.
struct split_material_url_t {
  std::optional<material_url_t> parts;
  material_url_error_t error = material_url_error_t::no_scheme;
};
split_material_url_t split_material_url(const std::string& url);

// The folder "materials" beside the executable.
std::filesystem::path materials_folder();

// Limits far above any real material: an archive larger, or holding more entries or more
// unpacked bytes (as its entries declare them), is refused.
constexpr std::uint64_t max_archive_bytes = std::uint64_t{1} << 30;
constexpr std::uint64_t max_material_entries = 10'000;
constexpr std::uint64_t max_material_bytes = std::uint64_t{1} << 30;
// The longest a download may take, connect to last byte.
constexpr std::chrono::minutes max_download_time{10};
// A download that receives nothing for this long ends (a slow link still brings bytes within it).
constexpr std::chrono::seconds download_stall_time{30};
// Longer entry names (in UTF-16 units) are skipped.
constexpr std::size_t max_entry_name = 259;

// How an extraction ended.
enum class unzip_t {
  extracted,   // every entry visited
  unreadable,  // an entry's description cannot be read after entries were written, which stay
  refused,     // nothing could be read (not a zip, cut short), over a limit, an entry that cannot
               // be read whole, or a folder or file could not be written: all it wrote is removed
  stopped,     // `stop` was requested: all it wrote is removed
};

// Unpacks every entry of the zip `archive` into `folder`. An entry whose name would leave the
// folder, holds control characters or is longer than max_entry_name is skipped.
unzip_t unzip_to_folder(const std::filesystem::path& archive, const std::filesystem::path& folder,
                        const outbound::stop_t* stop = nullptr);

// The number of regular files directly in `folder`; -1 (logged) when it cannot be listed.
int count_material_files(const std::filesystem::path& folder, const logger::log_callback_t& log);

// The first port from the [config] adport of "../../config/sysconfig.toml" (default 16508) that
// no TCP endpoint uses, written back to that file; logged on `web_log`.
int get_ad_http_port(const logger::log_callback_t& web_log);

class ad_materials_t {
 public:
  // The report text for the page "main"; the image server start for a port and material.
  using report_t = std::function<void(const std::string& report)>;
  using start_server_t = std::function<void(int port, const std::string& material)>;

  ad_materials_t(logger::log_callback_t log, logger::log_callback_t web_log);

  ~ad_materials_t();

  // Calls that wait for the worker at most; the oldest waiting is dropped for a newer one.
  static constexpr std::size_t max_waiting_downloads = 8;

  void set_sinks(report_t report, start_server_t start_server);
  // Cancels the running download, drops the waiting ones and joins the worker; later calls do
  // nothing, and a cancelled run reports and starts nothing.
  void close();
  // Queues download(params) for the one worker thread, which runs the calls in order, each
  // reporting (a material already downloaded is not fetched again). At most
  // max_waiting_downloads calls wait (logged when one is dropped). A call the system gives no
  // worker thread for is dropped and logged.
  void download_in_background(const std::string& params);
  // One worker run for the page call's parameter text; never throws. Runs one at a time.
  void download(const std::string& params);

 private:
  struct record_t {
    int port = 0;
    int file_count = 0;
  };
  enum class fetch_t { failed, reused, downloaded };

  fetch_t fetch(const std::string& params);
  // Downloads and unpacks a material not fetched before; an extraction that is refused fails
  // the run.
  fetch_t fetch_url(const std::string& url);
  fetch_t reuse(const std::string& material);
  // Streams the archive into the materials folder; a failed or refused download leaves no file.
  bool store_archive(const material_url_t& parts, std::filesystem::path& archive);
  void report(fetch_t fetched);
  // Pushes the report and returns its text.
  std::string push(const std::string& material, const record_t& record);

  void work();

  const logger::log_callback_t log;
  const logger::log_callback_t web_log;
  outbound::stop_t stop;
  std::mutex queue_mutex;
  std::condition_variable queue_changed;
  std::deque<std::string> waiting;  // the parameter texts of the calls waiting
  std::thread worker;
  std::mutex run_mutex;
  report_t report_sink;
  start_server_t start_server;
  std::set<std::string> downloaded_materials;
  std::string current_material;
  std::map<std::string, record_t> material_records;
  int ad_http_port = 0;
};

}  // namespace zorvik
