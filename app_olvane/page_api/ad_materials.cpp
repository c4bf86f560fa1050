#include "app_olvane/page_api/ad_materials.h"

#include <httplib.h>
#include <minizip/unzip.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <vector>

#include "cpp_lib/framework/json_text.h"
#include "cpp_lib/framework/safe_path.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "platform/win/ini.h"
#include "platform/win/system_info.h"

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

// Writes the current entry of `zip` to `target`; false when it cannot be read or written.
bool extract_file(unzFile zip, const fs::path& target) {
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error || unzOpenCurrentFile(zip) != UNZ_OK) return false;
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  std::vector<char> buffer(kCopyChunk);
  int got = 0;
  while (out && (got = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
    out.write(buffer.data(), got);
  }
  const bool closed = unzCloseCurrentFile(zip) == UNZ_OK;
  out.close();
  return got == 0 && closed && out.good();
}

// Extracts the current entry under `folder`; a name leaving the folder is skipped.
void extract_entry(unzFile zip, const unz_file_info64& info, const std::string& name, const fs::path& folder) {
  const auto target = sys_util::confined_join(folder, name);
  if (!target) return;
  std::error_code error;
  if (name.ends_with('/')) {
    fs::create_directories(*target, error);
    return;
  }
  if (extract_file(zip, *target)) fs::last_write_time(*target, entry_time(info), error);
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

bool unzip_to_folder(const fs::path& archive, const fs::path& folder) {
  unzFile zip = unzOpen64(archive.c_str());
  if (zip == nullptr) return false;
  unz_global_info64 global{};
  bool read_all = unzGetGlobalInfo64(zip, &global) == UNZ_OK;
  for (ZPOS64_T index = 0; read_all && index < global.number_entry; ++index) {
    if (index > 0 && unzGoToNextFile(zip) != UNZ_OK) read_all = false;
    unz_file_info64 info{};
    std::vector<char> name(4096);
    if (read_all && unzGetCurrentFileInfo64(zip, &info, name.data(), name.size() - 1, nullptr, 0, nullptr, 0) != UNZ_OK) {
      read_all = false;
    }
    if (read_all) extract_entry(zip, info, std::string(name.data()), folder);
  }
  unzClose(zip);
  return read_all;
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

void ad_materials_t::close() {
  std::lock_guard lock(run_mutex);
  closed = true;
}

void ad_materials_t::download(const std::string& params) {
  std::lock_guard lock(run_mutex);
  if (closed) return;
  fs::path archive;
  fetch_t fetched = fetch_t::failed;
  try {
    fetched = fetch(params, archive);
  } catch (const std::exception& error) {
    logger::log_format(log, level_t::error, "download materials exception:%s", error.what());
  }
  try {
    if (fetched != fetch_t::reused) report(fetched, archive);
  } catch (const std::exception& error) {
    logger::log_format(log, level_t::error, "download materials exception:%s", error.what());
  }
}

ad_materials_t::fetch_t ad_materials_t::fetch(const std::string& params, fs::path& archive) {
  const auto root = parse_json(params);
  if (!root) {
    logger::log_format(log, level_t::error, "parse input params error, use the previous material:%s", current_material);
    return fetch_t::failed;
  }
  return fetch_url(as_string(*root, "url"), archive);
}

ad_materials_t::fetch_t ad_materials_t::fetch_url(const std::string& url, fs::path& archive) {
  const auto split = split_material_url(url);
  if (!split.parts) {
    const char* format = split.error == material_url_error_t::no_path
                             ? "Invalid URL,, use the previous material:%s"
                             : "Invalid URL, use the previous material:%s";
    logger::log_format(log, level_t::error, format, current_material);
    return fetch_t::failed;
  }
  if (downloaded_materials.contains(split.parts->material)) return reuse(split.parts->material);
  if (!store_archive(*split.parts, archive)) return fetch_t::failed;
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
  httplib::Client client("http://" + parts.host);
  client.set_connection_timeout(kConnectTimeout);
  const auto response = client.Get(parts.path, {{"Accept", "text/plain, text/*;q=0.9"}});
  if (!response || response->status != 200) {
    logger::log_format(log, level_t::error, "download materials failed");
    return false;
  }
  const fs::path folder = materials_folder();
  if (!fs::is_directory(folder)) fs::create_directory(folder);
  archive = folder / parts.archive;
  std::ofstream out(archive, std::ios::binary | std::ios::trunc);
  out.write(response->body.data(), static_cast<std::streamsize>(response->body.size()));
  out.close();
  if (!out) {
    logger::log_format(log, level_t::error, "download materials failed to open file");
    return false;
  }
  return true;
}

void ad_materials_t::report(fetch_t fetched, const fs::path& archive) {
  record_t record;
  if (fetched == fetch_t::downloaded) {
    const fs::path folder = materials_folder() / current_material;
    unzip_to_folder(archive, folder);
    record.file_count = count_material_files(folder, log);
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
