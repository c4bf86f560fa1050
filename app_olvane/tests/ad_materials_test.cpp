// The advertising download worker against a fake archive server on loopback serving zips built
// here, in an executable folder two levels below the test folder (the settings lie at ../../config).
#include "app_olvane/page_api/ad_materials.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "app_olvane/tests/fake_archive_server.h"
#include "app_olvane/page_api/tests/page_api_fixture.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "platform/win/core/ini.h"
#include "tests/support/held_port.h"
#include "tests/support/other_user.h"
#include "tests/support/hostile_server.h"
#include "tests/support/time_scale.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/wait_until.h"

namespace zorvik::testing {
namespace {

namespace fs = std::filesystem;
using logger::level_t;
using material_zip::entries_t;

// One event the worker caused: a report pushed, or a server started.
struct event_t {
  std::string report;
  int port = 0;
  std::string started;
  bool operator==(const event_t&) const = default;
};

class ad_materials_test : public olvane_page_api_test {
 protected:
  void SetUp() override {
    olvane_page_api_test::SetUp();
    fs::create_directories(exe_dir);
    fs::create_directories(app_dir.file("config"));
    sys_util::set_app_dir_for_testing(utf8_to_wstring(exe_dir.string() + "/"));
    materials.set_sinks(
        [this](const std::string& report) { record({report, 0, ""}); },
        [this](int port, const std::string& material) { record({"", port, material}); });
  }
  void TearDown() override {
    olvane_page_api_test::TearDown();
    sys_util::set_app_dir_for_testing(utf8_to_wstring(app_dir.path().string() + "/"));
  }

  void record(event_t event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
  std::vector<event_t> recorded() {
    std::lock_guard lock(mutex);
    return events;
  }
  void serve(const std::string& name, const entries_t& entries) {
    archives.serve(name, app_dir.file("scratch.zip"), entries);
  }
  std::string url(const std::string& name) const { return archives.url(name); }

  // One worker run for `params`; the events it caused.
  std::vector<event_t> download_params(const std::string& params) {
    const size_t before = recorded().size();
    materials.download(params);
    const auto all = recorded();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }
  std::vector<event_t> download(const std::string& url) { return download_params(R"({"url":")" + url + R"("})"); }

  std::string report(const std::string& dir, int count, int port) const {
    return R"({"dir":")" + dir + R"(","fileCount":)" + std::to_string(count) + R"(,"port":)" + std::to_string(port) +
           R"(,"type":"ad_material"})";
  }
  fs::path material(const std::string& relative) const { return exe_dir / "materials" / relative; }

  const fs::path exe_dir = app_dir.file("exe/run");
  // Before the worker: it may still report while it is being ended.
  std::mutex mutex;
  std::vector<event_t> events;
  ad_materials_t materials{log.callback(), log.callback()};
  material_zip::fake_archive_server archives;
};


// The port a report names: the one written back to the settings.
int written_port(const fs::path& config) {
  wchar_t text[32] = {};
  GetPrivateProfileStringW(L"config", L"adport", L"", text, 32, config.wstring().c_str());
  return text[0] ? std::stoi(text) : 0;
}

TEST_F(ad_materials_test, a_first_download_extracts_counts_top_level_files_and_reports_before_the_server_starts) {
  serve("ad1.zip", {{"1.png", "one"}, {"2.png", "two"}, {"sub/", ""}, {"sub/2.jpg", "three"}});
  const auto events = download(url("ad1.zip"));
  const int port = written_port(app_dir.file("config/sysconfig.toml"));
  ASSERT_GE(port, 16508);
  EXPECT_EQ(events, (std::vector<event_t>{{report("ad1", 2, port), 0, ""}, {"", port, "ad1"}}));
  EXPECT_EQ(app_dir.read_file("exe/run/materials/ad1/1.png"), "one");
  EXPECT_EQ(app_dir.read_file("exe/run/materials/ad1/sub/2.jpg"), "three");
  EXPECT_TRUE(fs::is_regular_file(material("ad1.zip")));
  const auto stamp = std::chrono::system_clock::to_time_t(
      std::chrono::file_clock::to_sys(fs::last_write_time(material("ad1/1.png"))));
  std::tm local{};
  localtime_r(&stamp, &local);
  EXPECT_EQ(local.tm_year + 1900, 2024);
  EXPECT_TRUE(log.has(level_t::debug, "download materials finish.content:{" + report("ad1", 2, port) + "}"));
}

TEST_F(ad_materials_test, the_port_search_starts_at_the_setting_and_skips_every_used_port) {
  const fs::path config = app_dir.file("config/sysconfig.toml");
  {
    if (!test_support::held_port(AF_INET, 16508).bound()) GTEST_SKIP() << "16508 is in use here";
  }
  EXPECT_EQ(get_ad_http_port(log.callback()), 16508);
  EXPECT_EQ(written_port(config), 16508);
  {
    test_support::held_port first(AF_INET, 16508);
    test_support::held_port second(AF_INET6, 16509);
    ASSERT_TRUE(first.bound() && second.bound());
    EXPECT_EQ(get_ad_http_port(log.callback()), 16510);
  }
  EXPECT_EQ(written_port(config), 16510);
  EXPECT_TRUE(log.has(level_t::info, "ad http port:16510"));
}

TEST_F(ad_materials_test, a_name_fetched_before_is_reported_again_without_the_network) {
  serve("ad1.zip", {{"1.png", "one"}, {"2.png", "two"}});
  download(url("ad1.zip"));
  const int port = written_port(app_dir.file("config/sysconfig.toml"));
  const auto events = download("https://elsewhere.invalid/other/ad1.zip");
  EXPECT_EQ(archives.requests, 1);
  EXPECT_EQ(events, (std::vector<event_t>{{report("ad1", 2, port), 0, ""}, {"", port, "ad1"}}));
  EXPECT_TRUE(log.has(level_t::info, "existing resources, ad1"));
}

TEST_F(ad_materials_test, a_failed_run_reports_the_previous_material_with_its_count_and_starts_nothing) {
  serve("ad1.zip", {{"1.png", "one"}, {"2.png", "two"}});
  download(url("ad1.zip"));
  const int port = written_port(app_dir.file("config/sysconfig.toml"));
  const std::vector<event_t> previous{{report("ad1", 2, port), 0, ""}};
  EXPECT_EQ(download(url("ad2.zip")), previous);
  EXPECT_TRUE(log.has(level_t::error, "download materials failed"));
  EXPECT_TRUE(log.has(level_t::error, "GET " + url("ad2.zip") + ": status 404."));
  EXPECT_EQ(download("no url"), previous);
  EXPECT_TRUE(log.has(level_t::error, "Invalid URL, use the previous material:ad1"));
  EXPECT_FALSE(fs::exists(material("ad2")));
}

TEST_F(ad_materials_test, refused_parameters_report_without_fetching_or_writing_anything) {
  struct row {
    std::string params;
    std::string logged;
  };
  const std::string origin = archives.origin();
  const row rows[] = {
      {"not json", "parse input params error, use the previous material:"},
      {R"({"url":"no scheme"})", "Invalid URL, use the previous material:"},
      {R"({"url":"http://host.invalid"})", "Invalid URL,, use the previous material:"},
      {R"({"url":")" + origin + R"(/..."})", "Invalid URL, use the previous material:"},
      {R"({"url":")" + origin + R"(/..\\x.zip"})", "Invalid URL, use the previous material:"},
      {R"({"url":")" + origin + R"(/z/"})", "Invalid URL, use the previous material:"},
      {R"({"url":5})", "download materials exception:"},
      {"[1]", "download materials exception:"},
  };
  for (const auto& [params, logged] : rows) {
    const auto events = download_params(params);
    ASSERT_EQ(events.size(), 1u) << params;
    EXPECT_EQ(events[0].report, report("", 0, written_port(app_dir.file("config/sysconfig.toml")))) << params;
    EXPECT_TRUE(log.contains(logged)) << params;
  }
  EXPECT_EQ(archives.requests, 0);
  EXPECT_FALSE(fs::exists(material("")));
}

TEST_F(ad_materials_test, entries_that_would_leave_the_material_folder_are_skipped) {
  serve("evil.zip", {{"../escaped", "x"}, {"/abs-escaped", "x"}, {"sub/../../escaped2", "x"}, {"../../escaped3", "x"}, {"ok.png", "ok"}});
  const auto events = download(url("evil.zip"));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].report, report("evil", 1, written_port(app_dir.file("config/sysconfig.toml"))));
  EXPECT_EQ(app_dir.read_file("exe/run/materials/evil/ok.png"), "ok");
  EXPECT_FALSE(fs::exists(material("escaped")));
  EXPECT_FALSE(fs::exists(exe_dir / "escaped3"));
  EXPECT_FALSE(fs::exists(material("escaped2")));
  EXPECT_FALSE(fs::exists("/abs-escaped"));
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(material("evil"))) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);
}

// A material whose extraction is refused is not remembered: the page keeps the previous one,
// and nothing of the refused one stays on disk.
class refused_material_test : public ad_materials_test {
 protected:
  void SetUp() override {
    ad_materials_test::SetUp();
    serve("ad1.zip", {{"1.png", "one"}});
    download(url("ad1.zip"));
    port = written_port(app_dir.file("config/sysconfig.toml"));
  }
  // The events of a run that keeps "ad1".
  std::vector<event_t> previous() const { return {{report("ad1", 1, port), 0, ""}}; }
  // Nothing of the material `name` on disk, and "ad1" as it was.
  void expect_nothing_of(const std::string& name) const {
    EXPECT_FALSE(fs::exists(material(name))) << name;
    EXPECT_FALSE(fs::exists(material(name + ".zip"))) << name;
    EXPECT_EQ(app_dir.read_file("exe/run/materials/ad1/1.png"), "one");
  }
  // A run for the material `name` at `url` keeps "ad1", leaves nothing of `name` and logs `why` first.
  void expect_refused(const std::string& url, const std::string& name, const std::string& why) {
    const size_t logged = log.lines().size();
    EXPECT_EQ(download(url), previous()) << url;
    expect_nothing_of(name);
    const auto lines = log.lines();
    ASSERT_GT(lines.size(), logged);
    EXPECT_EQ(lines[logged].text, why) << url;
  }

  int port = 0;
};

TEST_F(refused_material_test, archives_unpacking_to_too_many_bytes_or_entries_are_refused_before_writing) {
  archives.serve_bytes("bomb.zip", material_zip::make_zeros_zip(app_dir.file("scratch.zip"), "1.png",
                                                                (max_material_bytes >> 20) + 1));
  entries_t many;
  for (std::uint64_t entry = 0; entry <= max_material_entries; ++entry) many.push_back({std::to_string(entry), ""});
  serve("many.zip", many);
  for (const std::string name : {"bomb", "many"}) {
    EXPECT_EQ(download(url(name + ".zip")), previous()) << name;
    expect_nothing_of(name);
  }
  EXPECT_TRUE(log.has(level_t::error, "unzip materials failed, use the previous material:ad1"));
  // Not remembered: a later run fetches it again.
  download(url("bomb.zip"));
  EXPECT_EQ(archives.requests, 4);
}

// An entry inflating to 1.5 GiB where it declares 1,000 bytes, and one ending before the 2 MiB
// it declares: neither can be read whole.
TEST_F(refused_material_test, an_entry_that_cannot_be_read_whole_fails_the_extraction) {
  archives.serve_bytes("longer.zip", material_zip::make_zeros_zip(app_dir.file("scratch.zip"), "1.png", 1536, 1000));
  archives.serve_bytes("shorter.zip", material_zip::make_zeros_zip(app_dir.file("scratch.zip"), "1.png", 1, 2 << 20));
  for (const std::string name : {"longer", "shorter"}) {
    expect_refused(url(name + ".zip"), name, "unzip materials failed, use the previous material:ad1");
  }
}

// An archive cut short (by half, or by any of the bytes of its end record: its last byte among
// them, with and without a comment), and bytes that are no zip: nothing can be extracted, so
// neither they nor a folder of theirs stay, and "ad1" stays the material.
TEST_F(refused_material_test, an_archive_that_cannot_be_read_at_all_is_refused_and_removed) {
  const std::string whole = material_zip::make_zip(app_dir.file("scratch.zip"),
                                                   {{"1.png", std::string(4096, 'p')}, {"2.png", "two"}});
  std::string commented = whole;
  commented[commented.size() - 2] = 7;  // the comment's length
  commented += "comment";
  std::vector<std::pair<std::string, std::string>> archives_of = {{"cut", whole.substr(0, whole.size() / 2)},
                                                                   {"text", "no zip at all"},
                                                                   {"commented_cut1", commented.substr(0, commented.size() - 1)}};
  for (size_t cut = 1; cut <= 22; ++cut) archives_of.push_back({"cut" + std::to_string(cut), whole.substr(0, whole.size() - cut)});
  for (const auto& [name, bytes] : archives_of) {
    archives.serve_bytes(name + ".zip", bytes);
    expect_refused(url(name + ".zip"), name, "unzip materials failed, use the previous material:ad1");
  }
  archives.serve_bytes("commented.zip", commented);
  EXPECT_EQ(download(url("commented.zip")).size(), 2u) << "a whole archive with a comment is read";
  EXPECT_EQ(app_dir.read_file("exe/run/materials/commented/2.png"), "two");
}

// An archive's comment may hold the end record's signature, even a whole end record: the real
// record is the one whose comment reaches the end of the file, and the archive is read through it.
TEST_F(refused_material_test, an_archive_whose_comment_holds_an_end_record_signature_is_read) {
  const std::string whole = material_zip::make_zip(app_dir.file("scratch.zip"),
                                                   {{"1.png", std::string(4096, 'p')}, {"2.png", "two"}});
  const std::string signature = "PK\x05\x06";
  // An end record of no entries whose comment is `comment_bytes` long.
  const auto empty_record = [&](std::uint16_t comment_bytes) {
    std::string record = signature + std::string(16, '\0');
    record += static_cast<char>(comment_bytes & 0xff);
    record += static_cast<char>(comment_bytes >> 8);
    return record;
  };
  const std::pair<std::string, std::string> comments[] = {
      {"signature", signature},
      {"signature_inside", "made by " + signature + " on Tuesday"},
      {"whole_record", empty_record(0)},
      {"record_past_the_end", "x" + empty_record(0xffff)},
      {"records", empty_record(22) + empty_record(0)},
  };
  for (const auto& [name, comment] : comments) {
    std::string commented = whole;
    commented[commented.size() - 2] = static_cast<char>(comment.size());  // the comment's length
    commented += comment;
    archives.serve_bytes(name + ".zip", commented);
    EXPECT_EQ(download(url(name + ".zip")), (std::vector<event_t>{{report(name, 2, port), 0, ""}, {"", port, name}}))
        << name;
    EXPECT_EQ(app_dir.read_file("exe/run/materials/" + name + "/1.png"), std::string(4096, 'p')) << name;
    EXPECT_EQ(app_dir.read_file("exe/run/materials/" + name + "/2.png"), "two") << name;
  }
}

TEST_F(refused_material_test, archives_over_the_download_cap_are_refused_and_leave_no_file) {
  for (const bool chunked : {false, true}) {
    expect_refused(archives.zeros_url(max_archive_bytes + 1, chunked, "big.zip"), "big",
                   "download materials failed, the archive is over 1073741824 bytes");
  }
}

// On a full disk (a small tmpfs over the materials folder) neither an extraction nor a
// download leaves anything behind, and the previous material stays in use. An archive small
// enough for the file stream's buffer fails only when the file is closed.
TEST_F(ad_materials_test, a_full_disk_fails_the_extraction_and_the_download_and_frees_what_they_wrote) {
  test_support::small_tmpfs disk(exe_dir / "materials", 1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "the full disk " << test_support::small_tmpfs::why_not;
  serve("ad1.zip", {{"1.png", "one"}});
  download(url("ad1.zip"));
  const int port = written_port(app_dir.file("config/sysconfig.toml"));
  const std::uint64_t used = disk.used_bytes();
  serve("big.zip", {{"1.png", "small"}, {"sub/2.png", std::string(4 << 20, 'z')}});
  std::mt19937 random(25);
  std::string noise(2 << 20, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  serve("huge.zip", {{"1.png", noise}});

  const std::vector<event_t> previous{{report("ad1", 1, port), 0, ""}};
  EXPECT_EQ(download(url("big.zip")), previous);
  EXPECT_TRUE(log.has(level_t::error, "unzip materials failed, use the previous material:ad1"));
  EXPECT_EQ(download(url("huge.zip")), previous);
  EXPECT_TRUE(log.has(level_t::error, "download materials failed to write file"));

  serve("tiny.zip", {{"1.png", "tiny"}});
  const fs::path filler = material("filler");
  {
    std::ofstream fill(filler, std::ios::binary);
    const std::string block(64 << 10, 'f');
    while (fill.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  const size_t logged = log.lines().size();
  EXPECT_EQ(download(url("tiny.zip")), previous);
  const auto lines = log.lines();
  ASSERT_GT(lines.size(), logged);
  EXPECT_EQ(lines[logged].text, "download materials failed to write file");
  fs::remove(filler);

  for (const std::string name : {"big", "big.zip", "huge", "huge.zip", "tiny", "tiny.zip"}) {
    EXPECT_FALSE(fs::exists(material(name))) << name;
  }
  EXPECT_EQ(disk.used_bytes(), used);
  EXPECT_EQ(app_dir.read_file("exe/run/materials/ad1/1.png"), "one");
}

// Names a page could not have given: control characters, and more than 259 characters
// (deep nesting costs no time: such a name is never resolved).
TEST_F(ad_materials_test, entries_named_with_control_characters_or_too_long_are_skipped) {
  std::string longest;
  for (int level = 0; level < 127; ++level) longest += "d/";
  const std::string too_long = "d/" + longest + "x.png";
  std::string deepest;
  for (int level = 0; level < 2000; ++level) deepest += "d/";
  longest += "x.png";
  ASSERT_EQ(longest.size(), max_entry_name);
  serve("names.zip", {{"ok.png", "ok"}, {"a\x01b.png", "x"}, {"new\nline.png", "x"}, {"tab\t.png", "x"},
                      {"del\x7f.png", "x"}, {"sub\x1b/c.png", "x"}, {longest, "deep"}, {too_long, "x"},
                      {deepest + "x.png", "x"}, {"网吧/图.png", "wide"}});
  const auto events = download(url("names.zip"));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].report, report("names", 1, written_port(app_dir.file("config/sysconfig.toml"))));
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(material("names"))) {
    if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), material("names")).string());
  }
  EXPECT_EQ(files, (std::set<std::string>{"ok.png", longest, "网吧/图.png"}));
}

TEST_F(ad_materials_test, overlapping_runs_for_one_url_download_once) {
  serve("ad1.zip", {{"1.png", "one"}});
  std::thread first([&] { materials.download(R"({"url":")" + url("ad1.zip") + R"("})"); });
  std::thread second([&] { materials.download(R"({"url":")" + url("ad1.zip") + R"("})"); });
  first.join();
  second.join();
  EXPECT_EQ(archives.requests, 1);
  const auto events = recorded();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].report, events[2].report);
  EXPECT_EQ(events[1], events[3]);
}

size_t threads_of_this_process() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// A page asking again and again while its material host stalls adds no thread per call: the
// calls wait for the one worker, and the queue keeps
// the newest few.
TEST_F(ad_materials_test, calls_behind_a_stalled_download_wait_for_one_worker_in_a_bounded_queue) {
  test_support::hostile_server stalled(test_support::hostile_t::silent);
  const auto call = [&](const std::string& name) {
    materials.download_in_background(R"({"url":")" + stalled.origin() + "/" + name + R"(.zip"})");
  };
  call("ad0");
  ASSERT_TRUE(test_support::wait_until([&] { return stalled.requests() == 1; }));
  const size_t threads = threads_of_this_process();
  for (int i = 0; i < 100; ++i) call(i % 2 == 0 ? "ad0" : "ad" + std::to_string(i));
  EXPECT_LE(threads_of_this_process(), threads) << "a call started a thread";
  EXPECT_EQ(stalled.requests(), 1);
  EXPECT_TRUE(log.has(level_t::error, "download materials: 8 calls wait already, the oldest dropped"));
  const auto started = std::chrono::steady_clock::now();
  materials.close();
  EXPECT_LT(std::chrono::steady_clock::now() - started, test_support::scaled(std::chrono::seconds(3)));
  EXPECT_TRUE(recorded().empty());
}

// Without a thread to spare (the other account at its process limit), a call is dropped with a line
// and the program goes on.
TEST_F(ad_materials_test, a_call_the_system_gives_no_thread_is_dropped_and_logged) {
  if (!test_support::can_act_as_other_user()) GTEST_SKIP() << "a process limit that binds needs another account";
  const int result = test_support::run_as(test_support::third_user, [&] {
    const rlimit no_more{1, 1};  // this process only
    if (setrlimit(RLIMIT_NPROC, &no_more) != 0) return 2;
    try {
      ad_materials_t starved{log.callback(), log.callback()};
      starved.download_in_background(R"({"url":"http://127.0.0.1:1/ad1.zip"})");
      starved.close();
    } catch (...) {
      return 3;
    }
    return log.contains("download materials: no thread for the download") ? 0 : 4;
  });
  EXPECT_EQ(result, 0);
}

// Calls run in order, each reporting; a material already downloaded is not fetched again.
TEST_F(ad_materials_test, calls_run_in_order_each_reporting_and_a_downloaded_material_is_not_fetched_again) {
  for (const char* name : {"ad1", "ad2", "ad3"}) serve(std::string(name) + ".zip", {{"1.png", name}});
  const auto call = [&](const std::string& name) {
    materials.download_in_background(R"({"url":")" + url(name + ".zip") + R"("})");
  };
  call("ad1");
  ASSERT_TRUE(test_support::wait_until([&] { return archives.requests == 1; }));
  for (const char* name : {"ad2", "ad3", "ad2"}) call(name);
  const auto reports = [&] {
    const auto events = recorded();
    return std::count_if(events.begin(), events.end(), [](const auto& event) { return !event.report.empty(); });
  };
  ASSERT_TRUE(test_support::wait_until([&] { return reports() == 4; }));
  materials.close();
  std::vector<std::string> served;
  for (const auto& event : recorded()) {
    if (!event.started.empty()) served.push_back(event.started);
  }
  ASSERT_GE(served.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(served.begin(), served.begin() + 3), (std::vector<std::string>{"ad1", "ad2", "ad3"}));
  EXPECT_EQ(archives.requests, 3);
}

TEST_F(ad_materials_test, a_closed_worker_reports_and_starts_nothing) {
  serve("ad1.zip", {{"1.png", "one"}});
  materials.close();
  EXPECT_TRUE(download(url("ad1.zip")).empty());
  EXPECT_EQ(archives.requests, 0);
}

// A quit must not wait for a slow material host, nor leave a worker that outlives what it uses.
TEST_F(ad_materials_test, closing_cancels_a_download_from_a_slow_host_joins_its_worker_and_reports_nothing) {
  using test_support::hostile_t;
  for (const hostile_t behaviour : {hostile_t::silent, hostile_t::trickle_head, hostile_t::trickle_body}) {
    ad_materials_t worker{log.callback(), log.callback()};
    worker.set_sinks([this](const std::string& report) { record({report, 0, ""}); },
                     [this](int port, const std::string& material) { record({"", port, material}); });
    test_support::hostile_server slow(behaviour);
    worker.download_in_background(R"({"url":")" + slow.origin() + R"(/ad1.zip"})");
    ASSERT_TRUE(test_support::wait_until([&] { return slow.requests() == 1; }));
    const auto started = std::chrono::steady_clock::now();
    worker.close();
    EXPECT_LT(std::chrono::steady_clock::now() - started, test_support::scaled(std::chrono::seconds(3)));
    EXPECT_TRUE(recorded().empty());
    EXPECT_FALSE(fs::exists(material("ad1.zip")));
    worker.download_in_background(R"({"url":")" + slow.origin() + R"(/ad1.zip"})");
    EXPECT_EQ(slow.requests(), 1);
  }
}

// 900 MiB of zeros take a while to unpack: a quit during that ends the extraction, and what it
// wrote and the archive are removed.
TEST_F(ad_materials_test, closing_ends_a_running_extraction_and_removes_what_it_wrote) {
  archives.serve_bytes("big.zip", material_zip::make_zeros_zip(app_dir.file("scratch.zip"), "1.png", 900));
  materials.download_in_background(R"({"url":")" + url("big.zip") + R"("})");
  ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(material("big/1.png")); }));
  materials.close();
  EXPECT_TRUE(recorded().empty());
  EXPECT_FALSE(fs::exists(material("big")));
  EXPECT_FALSE(fs::exists(material("big.zip")));
}

// A host that takes the request and never sends holds the one worker only until the download
// stalls, not to its 10-minute deadline: the next call then runs.
TEST_F(ad_materials_test, a_host_that_never_sends_frees_the_worker_once_the_download_stalls) {
  test_support::hostile_server silent(test_support::hostile_t::silent);
  serve("ad2.zip", {{"1.png", "two"}});
  materials.download_in_background(R"({"url":")" + silent.origin() + R"(/ad1.zip"})");
  materials.download_in_background(R"({"url":")" + url("ad2.zip") + R"("})");
  EXPECT_TRUE(test_support::wait_until([&] { return archives.requests == 1; },
                                       zorvik::download_stall_time + std::chrono::seconds(30)));
  EXPECT_TRUE(log.has(level_t::error, "GET " + silent.origin() + "/ad1.zip: stalled."));
  EXPECT_TRUE(test_support::wait_until([&] { return fs::exists(material("ad2/1.png")); }));
}

TEST_F(ad_materials_test, a_failed_download_logs_its_cause) {
  test_support::hostile_server dropping(test_support::hostile_t::drop);
  download(dropping.origin() + "/ad1.zip");
  EXPECT_TRUE(log.has(level_t::error, "download materials failed"));
  EXPECT_TRUE(log.has(level_t::error, "GET " + dropping.origin() + "/ad1.zip: connection dropped."));
}

// A page handing an address far over the length a call takes: the page call answers as ever,
// the download is refused before it starts, with its cause, and the (empty) previous material
// reported.
TEST_F(ad_materials_test, an_address_too_long_from_the_page_is_refused_before_the_download_starts) {
  std::vector<std::string> reports;
  std::mutex reports_mutex;
  api().set_ad_material_sinks(
      [&](const std::string& text) {
        std::lock_guard lock(reports_mutex);
        reports.push_back(text);
      },
      [](int, const std::string&) {});
  const std::string long_url = archives.origin() + "/" + std::string(200'000, 'a') + "/ad2.zip";
  EXPECT_EQ(api().download_materials(R"({"url":")" + long_url + R"("})"), R"({"code":0,"data":"","msg":""})");
  EXPECT_TRUE(test_support::wait_until([&] {
    std::lock_guard lock(reports_mutex);
    return !reports.empty();
  }));
  api().close_ad_materials();
  EXPECT_EQ(reports, std::vector<std::string>{report("", 0, written_port(app_dir.file("config/sysconfig.toml")))});
  EXPECT_TRUE(log.has(level_t::error, "download materials failed"));
  EXPECT_TRUE(log.contains(": address too long."));
  EXPECT_EQ(archives.requests, 0);
  EXPECT_FALSE(fs::exists(material("ad2.zip")));
}

TEST_F(ad_materials_test, the_page_call_answers_at_once_and_the_report_follows_from_a_thread) {
  serve("ad1.zip", {{"1.png", "one"}});
  std::vector<std::string> reports;
  std::mutex reports_mutex;
  api().set_ad_material_sinks(
      [&](const std::string& text) {
        std::lock_guard lock(reports_mutex);
        reports.push_back(text);
      },
      [](int, const std::string&) {});
  const std::string params = R"({"url":")" + url("ad1.zip") + R"("})";
  EXPECT_EQ(api().download_materials(params), R"({"code":0,"data":"","msg":""})");
  EXPECT_TRUE(log.has(level_t::debug, "download_ad_materials {" + params + "}"));
  EXPECT_TRUE(test_support::wait_until([&] {
    std::lock_guard lock(reports_mutex);
    return !reports.empty();
  }));
  api().close_ad_materials();
  EXPECT_EQ(app_dir.read_file("exe/run/materials/ad1/1.png"), "one");
}

}  // namespace
}  // namespace zorvik::testing
