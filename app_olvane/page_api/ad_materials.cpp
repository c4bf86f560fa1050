#include "app_olvane/page_api/ad_materials.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "cpp_lib/framework/json_text.h"
#include "cpp_lib/framework/outbound_http.h"
#include "cpp_lib/framework/safe_path.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "platform/win/core/ini.h"
#include "platform/win/core/system_info.h"
#include "platform/win/core/signal_stack.h"

namespace zorvik {
namespace fs = std::filesystem;
using logger::level_t;

namespace {

constexpr int kDefaultAdPort = 16508;
constexpr std::chrono::seconds kConnectTimeout{5};
constexpr size_t kCopyChunk = 64 * 1024;

// A URL name used as a file or folder name: one safe component, without "\" either.
bool is_safe_name(const std::string& name) {
  return name.find('\\') == std::string::npos && sys_util::safe_component(utf8_to_wstring(name));
}

// The entry's modification time from the DOS date and time the archive stores.
fs::file_time_type entry_time(const unz_file_info64& info) {
  std::tm stamp{};
  stamp.tm_sec = static_cast<int>(info.tmu_date.tm_sec);
  stamp.tm_min = static_cast<int>(info.tmu_date.tm_min);
  stamp.tm_hour = static_cast<int>(info.tmu_date.tm_hour);
  stamp.tm_mday = static_cast<int>(info.tmu_date.tm_mday);
  stamp.tm_mon = static_cast<int>(info.tmu_date.tm_mon);
  stamp.tm_year = static_cast<int>(info.tmu_date.tm_year) - 1900;
  stamp.tm_isdst = -1;
  const auto system_time = std::chrono::system_clock::from_time_t(std::mktime(&stamp));
  return fs::file_time_type::clock::from_sys(system_time);
}

// What one extraction wrote: removed again, newest first, when the extraction fails.
class written_t {
 public:
  void add(fs::path path) { paths_.push_back(std::move(path)); }
  bool empty() const { return paths_.empty(); }
  void remove() {
    std::error_code error;
    for (auto path = paths_.rbegin(); path != paths_.rend(); ++path) fs::remove_all(*path, error);
    paths_.clear();
  }

 private:
  std::vector<fs::path> paths_;
};

// Creates `folder` and the parents it lacks, noting each one created.
bool make_folders(const fs::path& folder, written_t& written) {
  std::vector<fs::path> missing;
  std::error_code error;
  for (fs::path at = folder; !fs::is_directory(at, error); at = at.parent_path()) {
    if (at == at.parent_path()) return false;
    if (at.has_filename()) missing.push_back(at);  // "a/b/" names the folder "a/b" once more
  }
  for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
    if (!fs::create_directory(*at, error)) return false;
    written.add(*at);
  }
  return true;
}

bool stop_requested(const outbound::stop_t* stop) { return stop != nullptr && stop->requested(); }

// Writes the current entry of `zip`, of `declared` bytes, to `target`, noted in `written`. False
// when the file cannot be written, the archive cannot deliver the entry whole (exactly the bytes
// it declares, their checksum right), or `stop` is requested meanwhile.
bool extract_file(unzFile zip, std::uint64_t declared, const fs::path& target, written_t& written,
                  const outbound::stop_t* stop) {
  if (!make_folders(target.parent_path(), written)) return false;
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  written.add(target);
  if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
  std::vector<char> buffer(kCopyChunk);
  std::uint64_t copied = 0;
  int got = -1;
  // The unzip layer inflates no entry beyond the size it declares.
  while (out && !stop_requested(stop) &&
         (got = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
    out.write(buffer.data(), got);
    copied += static_cast<std::uint64_t>(got);
  }
  const bool whole = unzCloseCurrentFile(zip) == UNZ_OK && got == 0 && copied == declared;
  out.close();
  return whole && out;
}

// The length of a UTF-8 `name` in UTF-16 units.
std::size_t utf16_length(const std::string& name) {
  std::size_t length = 0;
  for (const unsigned char byte : name) length += ((byte & 0xC0) != 0x80) + (byte >= 0xF0);
  return length;
}

bool has_control_character(const std::string& name) {
  return std::any_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// Extracts the current entry under `folder`; false when a folder or file cannot be written or the
// entry cannot be read whole.
bool extract_entry(unzFile zip, const unz_file_info64& info, const std::string& name, const fs::path& folder,
                   written_t& written, const outbound::stop_t* stop) {
  if (utf16_length(name) > max_entry_name || has_control_character(name)) return true;
  const auto target = sys_util::confined_join(folder, name);
  if (!target) return true;
  if (name.ends_with('/')) return make_folders(*target, written);
  if (!extract_file(zip, info.uncompressed_size, *target, written, stop)) return false;
  std::error_code error;
  fs::last_write_time(*target, entry_time(info), error);
  return true;
}

// The current entry's description and name; false when it cannot be read.
bool read_entry_info(unzFile zip, unz_file_info64& info, std::string& name) {
  std::vector<char> buffer(4096);
  if (unzGetCurrentFileInfo64(zip, &info, buffer.data(), buffer.size() - 1, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return false;
  }
  name = buffer.data();
  return true;
}

// Whether the entries' count and declared sizes stay within the limits. A description that
// cannot be read ends the count (the extraction then finds it).
bool within_limits(unzFile zip, const unz_global_info64& global) {
  if (global.number_entry > max_material_entries) return false;
  std::uint64_t bytes = 0;
  for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    bytes += info.uncompressed_size;
    if (info.uncompressed_size > max_material_bytes || bytes > max_material_bytes) return false;
  }
  return true;
}

// The end-of-central-directory record without its comment.
constexpr std::uint64_t end_record_bytes = 22;

// Where the end-of-central-directory record of `archive` begins: the first record signature in
// the file's last 22 + 65535 bytes whose record and the comment it announces reach exactly the
// end of the file (a comment may hold the signature as well); nothing when there is none. The
// unzip layer takes a read past the file's end for a success (its UNZ_EOF is UNZ_OK), so an
// archive missing its last bytes would otherwise be read with a made-up comment length.
std::optional<std::uint64_t> end_record_offset(const fs::path& archive) {
  constexpr std::string_view signature = "PK\x05\x06";
  constexpr std::uint64_t most_comment_bytes = 0xffff;
  std::ifstream in(archive, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(in.tellg());
  const std::uint64_t tail_bytes = std::min(size, end_record_bytes + most_comment_bytes);
  std::string tail(tail_bytes, '\0');
  in.seekg(static_cast<std::streamoff>(size - tail_bytes));
  if (!in.read(tail.data(), static_cast<std::streamsize>(tail.size()))) return std::nullopt;
  for (size_t at = tail.find(signature); at != std::string::npos && at + end_record_bytes <= tail.size();
       at = tail.find(signature, at + 1)) {
    const std::uint64_t comment_bytes = static_cast<unsigned char>(tail[at + 20]) |
                                        (static_cast<std::uint64_t>(static_cast<unsigned char>(tail[at + 21])) << 8);
    if (at + end_record_bytes + comment_bytes == tail.size()) return size - tail_bytes + at;
  }
  return std::nullopt;
}

// The archive's file functions for the unzip layer, which takes the last record signature in the
// file for the end record: the archive's comment reads as zero bytes, so that one it holds is
// never taken for the real record. The comment is never read otherwise.
struct comment_hidden_t {
  zlib_filefunc64_def file;  // the unzip layer's own file functions
  ZPOS64_T comment_begin;
};

// A file function of `comment_hidden_t::file` called for the unzip layer.
template <auto function, class Result, class... Arguments>
Result ZCALLBACK call_through(voidpf opaque, Arguments... arguments) {
  const zlib_filefunc64_def& file = static_cast<comment_hidden_t*>(opaque)->file;
  return (file.*function)(file.opaque, arguments...);
}

uLong ZCALLBACK read_comment_hidden(voidpf opaque, voidpf stream, void* bytes, uLong size) {
  const auto& hidden = *static_cast<comment_hidden_t*>(opaque);
  const ZPOS64_T at = hidden.file.ztell64_file(hidden.file.opaque, stream);
  const uLong got = hidden.file.zread_file(hidden.file.opaque, stream, bytes, size);
  if (at + got > hidden.comment_begin) {
    char* const begin = static_cast<char*>(bytes);
    std::fill(begin + (std::max(at, hidden.comment_begin) - at), begin + got, '\0');
  }
  return got;
}

// Opens `archive` whose end record begins at `end_record` with the comment hidden by `hidden`,
// which must outlive the opened archive.
unzFile open_comment_hidden(const fs::path& archive, std::uint64_t end_record, comment_hidden_t& hidden) {
  fill_fopen64_filefunc(&hidden.file);
  hidden.comment_begin = end_record + end_record_bytes;
  zlib_filefunc64_def functions{};
  functions.zopen64_file = call_through<&zlib_filefunc64_def::zopen64_file, voidpf, const void*, int>;
  functions.zread_file = read_comment_hidden;
  functions.zwrite_file = call_through<&zlib_filefunc64_def::zwrite_file, uLong, voidpf, const void*, uLong>;
  functions.ztell64_file = call_through<&zlib_filefunc64_def::ztell64_file, ZPOS64_T, voidpf>;
  functions.zseek64_file = call_through<&zlib_filefunc64_def::zseek64_file, long, voidpf, ZPOS64_T, int>;
  functions.zclose_file = call_through<&zlib_filefunc64_def::zclose_file, int, voidpf>;
  functions.zerror_file = call_through<&zlib_filefunc64_def::zerror_file, int, voidpf>;
  functions.opaque = &hidden;
  return unzOpen2_64(archive.c_str(), &functions);
}

}  // namespace

split_material_url_t split_material_url(const std::string& url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return {std::nullopt, material_url_error_t::no_scheme};
  const size_t host_begin = scheme_end + 3;
  const size_t path_begin = url.find('/', host_begin);
  if (path_begin == std::string::npos) return {std::nullopt, material_url_error_t::no_path};
  material_url_t parts;
  parts.host = url.substr(host_begin, path_begin - host_begin);
  parts.path = url.substr(path_begin);
  parts.archive = url.substr(url.rfind('/') + 1);
  parts.material = parts.archive.substr(0, parts.archive.rfind('.'));
  if (!is_safe_name(parts.archive) || !is_safe_name(parts.material)) {
    return {std::nullopt, material_url_error_t::unsafe_name};
  }
  return {std::move(parts), material_url_error_t::no_scheme};
}

fs::path materials_folder() { return fs::path(wstring_to_utf8(sys_util::get_app_dir())) / "materials"; }

unzip_t unzip_to_folder(const fs::path& archive, const fs::path& folder, const outbound::stop_t* stop) {
  const auto end_record = end_record_offset(archive);
  if (!end_record) return unzip_t::refused;
  comment_hidden_t hidden{};
  unzFile zip = open_comment_hidden(archive, *end_record, hidden);
  if (zip == nullptr) return unzip_t::refused;
  unz_global_info64 global{};
  unzip_t result = unzGetGlobalInfo64(zip, &global) == UNZ_OK ? unzip_t::extracted : unzip_t::refused;
  if (result == unzip_t::extracted && !within_limits(zip, global)) result = unzip_t::refused;
  unzGoToFirstFile(zip);
  written_t written;
  for (ZPOS64_T index = 0; result == unzip_t::extracted && index < global.number_entry; ++index) {
    unz_file_info64 info{};
    std::string name;
    if ((index > 0 && unzGoToNextFile(zip) != UNZ_OK) || !read_entry_info(zip, info, name)) {
      result = written.empty() ? unzip_t::refused : unzip_t::unreadable;
    } else if (!extract_entry(zip, info, name, folder, written, stop)) {
      result = unzip_t::refused;
    }
    if (stop_requested(stop)) result = unzip_t::stopped;
  }
  unzClose(zip);
  if (result == unzip_t::refused || result == unzip_t::stopped) written.remove();
  return result;
}

int count_material_files(const fs::path& folder, const logger::log_callback_t& log) {
  try {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.is_regular_file()) ++count;
    }
    return count;
  } catch (const fs::filesystem_error& error) {
    logger::log_format(log, level_t::error, "filesystem error : %s", error.what());
    return -1;
  }
}

int get_ad_http_port(const logger::log_callback_t& web_log) {
  const std::wstring file = sys_util::get_app_dir() + L"../../config/sysconfig.toml";
  wchar_t text[32] = {};
  GetPrivateProfileStringW(L"config", L"adport", L"", text, 32, file.c_str());
  int port = kDefaultAdPort;
  try {
    if (text[0] != L'\0') port = std::stoi(text);
  } catch (const std::logic_error&) {
  }
  for (;;) {
    const auto rows = win::get_tcp_table();
    const bool taken = std::any_of(rows.begin(), rows.end(), [port](const win::tcp_row& row) {
      return row.local_port == static_cast<std::uint16_t>(port);
    });
    if (!taken) break;
    ++port;
  }
  WritePrivateProfileStringW(L"config", L"adport", std::to_wstring(port).c_str(), file.c_str());
  logger::log_format(web_log, level_t::info, "ad http port:%d", port);
  return port;
}

ad_materials_t::ad_materials_t(logger::log_callback_t log, logger::log_callback_t web_log)
    : log(std::move(log)), web_log(std::move(web_log)) {}

void ad_materials_t::set_sinks(report_t report, start_server_t start) {
  std::lock_guard lock(run_mutex);
  report_sink = std::move(report);
  start_server = std::move(start);
}

ad_materials_t::~ad_materials_t() { close(); }

void ad_materials_t::close() {
  {
    std::lock_guard lock(queue_mutex);
    stop.request();
    waiting.clear();
  }
  queue_changed.notify_all();
  if (worker.joinable()) worker.join();
}

void ad_materials_t::download_in_background(const std::string& params) {
  std::lock_guard lock(queue_mutex);
  if (stop.requested()) return;  // closed: no worker after its join
  if (waiting.size() >= max_waiting_downloads) {
    logger::log_format(log, level_t::error, "download materials: %u calls wait already, the oldest dropped",
                       static_cast<unsigned>(waiting.size()));
    waiting.pop_front();
  }
  waiting.push_back(params);
  if (!worker.joinable()) {
    try {
      worker = std::thread(win::with_signal_stack([this] { work(); }));
    } catch (const std::system_error& error) {
      waiting.clear();  // no worker ever ran: this call is the only one
      logger::log_format(log, level_t::error, "download materials: no thread for the download (%s), the call dropped",
                         error.what());
      return;
    }
  }
  queue_changed.notify_one();
}

void ad_materials_t::work() {
  std::unique_lock lock(queue_mutex);
  for (;;) {
    queue_changed.wait(lock, [this] { return !waiting.empty() || stop.requested(); });
    if (stop.requested()) return;
    std::string next = std::move(waiting.front());
    waiting.pop_front();
    lock.unlock();
    download(next);
    lock.lock();
  }
}

void ad_materials_t::download(const std::string& params) {
  std::lock_guard lock(run_mutex);
  if (stop.requested()) return;
  fetch_t fetched = fetch_t::failed;
  try {
    fetched = fetch(params);
  } catch (const std::exception& error) {
    logger::log_format(log, level_t::error, "download materials exception:%s", error.what());
  }
  if (stop.requested()) return;  // closed: nothing may be reported or started any more
  try {
    if (fetched != fetch_t::reused) report(fetched);
  } catch (const std::exception& error) {
    logger::log_format(log, level_t::error, "download materials exception:%s", error.what());
  }
}

ad_materials_t::fetch_t ad_materials_t::fetch(const std::string& params) {
  const auto root = parse_json(params);
  if (!root) {
    logger::log_format(log, level_t::error, "parse input params error, use the previous material:%s", current_material);
    return fetch_t::failed;
  }
  return fetch_url(as_string(*root, "url"));
}

ad_materials_t::fetch_t ad_materials_t::fetch_url(const std::string& url) {
  const auto split = split_material_url(url);
  if (!split.parts) {
    const char* format = split.error == material_url_error_t::no_path
                             ? "Invalid URL,, use the previous material:%s"
                             : "Invalid URL, use the previous material:%s";
    logger::log_format(log, level_t::error, format, current_material);
    return fetch_t::failed;
  }
  if (downloaded_materials.contains(split.parts->material)) return reuse(split.parts->material);
  fs::path archive;
  if (!store_archive(*split.parts, archive)) return fetch_t::failed;
  const unzip_t unzipped = unzip_to_folder(archive, materials_folder() / split.parts->material, &stop);
  if (unzipped == unzip_t::refused || unzipped == unzip_t::stopped) {
    std::error_code error;
    fs::remove(archive, error);
    if (unzipped == unzip_t::refused) {
      logger::log_format(log, level_t::error, "unzip materials failed, use the previous material:%s", current_material);
    }
    return fetch_t::failed;
  }
  current_material = split.parts->material;
  downloaded_materials.insert(current_material);
  return fetch_t::downloaded;
}

ad_materials_t::fetch_t ad_materials_t::reuse(const std::string& material) {
  logger::log_format(log, level_t::info, "existing resources, %s", material);
  current_material = material;
  const record_t record = material_records[material];
  push(material, record);
  if (start_server) start_server(record.port, material);
  return fetch_t::reused;
}

bool ad_materials_t::store_archive(const material_url_t& parts, fs::path& archive) {
  const fs::path folder = materials_folder();
  archive = folder / parts.archive;
  std::string failure = "download materials failed";  // no answer, another status, a body cut short
  const std::string over_cap =
      "download materials failed, the archive is over " + std::to_string(max_archive_bytes) + " bytes";
  std::error_code folder_error;
  std::ofstream out;
  outbound::request_t request;
  request.url = "http://" + parts.host + parts.path;
  request.headers = {{"Accept", "text/plain, text/*;q=0.9"}};
  int refused_status = 0;  // an answer whose status on_head refuses
  request.on_head = [&](const httplib::Response& answer) {
    if (answer.status != 200) {
      refused_status = answer.status;
      return false;
    }
    if (answer.get_header_value<std::uint64_t>("Content-Length") > max_archive_bytes) {
      failure = over_cap;
      return false;
    }
    if (!fs::is_directory(folder, folder_error)) fs::create_directory(folder, folder_error);
    if (folder_error) return false;
    out.open(archive, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) failure = "download materials failed to open file";
    return out.is_open();
  };
  request.on_body = [&](const char* data, size_t size) {
    if (!out.write(data, static_cast<std::streamsize>(size))) failure = "download materials failed to write file";
    return out.good();
  };
  const auto response = outbound::exchange(
      request, {max_download_time, max_archive_bytes, kConnectTimeout, download_stall_time}, &stop);
  if (folder_error) throw fs::filesystem_error("create the materials folder", folder, folder_error);
  const bool opened = out.is_open();
  out.close();
  // on_head lets only a 200 through.
  if (response && out) return true;
  if (response.failure == outbound::failure_t::size) failure = over_cap;
  if (response) failure = "download materials failed to write file";  // the last bytes, at the close
  if (opened) {
    std::error_code error;
    fs::remove(archive, error);
  }
  logger::log_format(log, level_t::error, "%s", failure);
  if (!response) {
    const std::string cause = refused_status != 0 ? "status " + std::to_string(refused_status) : outbound::cause_of(response);
    outbound::log_cause(log, level_t::error, request, cause);
  }
  return false;
}

void ad_materials_t::report(fetch_t fetched) {
  record_t record;
  if (fetched == fetch_t::downloaded) {
    record.file_count = count_material_files(materials_folder() / current_material, log);
  } else if (const auto found = material_records.find(current_material); found != material_records.end()) {
    record.file_count = found->second.file_count;
  }
  if (ad_http_port == 0) ad_http_port = get_ad_http_port(web_log);
  record.port = ad_http_port;
  material_records[current_material] = record;
  const std::string text = push(current_material, record);
  logger::log_format(log, level_t::debug, "download materials finish.content:{%s}", text);
  if (fetched == fetch_t::downloaded && start_server) start_server(ad_http_port, current_material);
}

std::string ad_materials_t::push(const std::string& material, const record_t& record) {
  Json::Value report;
  report["type"] = "ad_material";
  report["dir"] = material;
  report["fileCount"] = record.file_count;
  report["port"] = record.port;
  const std::string text = write_compact_json(report);
  if (report_sink) report_sink(text);
  return text;
}

}  // namespace zorvik
