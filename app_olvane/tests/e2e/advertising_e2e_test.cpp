// Advertising materials through the real program: the main page asks for an archive of the fake
// archive server on loopback, receives the report and fetches the pictures from the image server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "app_olvane/tests/e2e/olvane_run.h"
#include "app_olvane/tests/fake_archive_server.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "platform/win/core/system_info.h"
#include "tests/support/held_port.h"
#include "tests/support/wait_until.h"

namespace olvane_e2e {
namespace {

namespace fs = std::filesystem;

class advertising_e2e_test : public olvane_test {
 protected:
  void SetUp() override {
    olvane_test::SetUp();
    // Three entries, all served under ad1.zip, which every test can download; the reports for ad1
    // count two files.
    serve("ad1.zip", {{"1.png", "first picture"}, {"2.png", "second"}, {"sub/2.jpg", "third"}});
  }

  void serve(const std::string& name, const material_zip::entries_t& entries) {
    archives.serve(name, folder->root() / "scratch.zip", entries);
  }
  std::string download(const std::string& name) {
    // Asks the main page to call download_materials with the archive server's address for the
    // name, and returns the reply.
    return call("download_materials", R"({"url":")" + archives.url(name) + R"("})");
  }
  // The ad_material pushes the main page received, oldest first.
  std::vector<std::string> reports() const {
    std::vector<std::string> found;
    // All AppCallback texts the main page received, in arrival order, are kept only if they are of
    // type ad_material.
    for (const auto& text : driver->received("main", "AppCallback")) {
      if (text.find(R"("type":"ad_material")") != std::string::npos) found.push_back(text);
    }
    return found;
  }
  bool wait_for_reports(size_t count) const {
    // Waits up to 60 s for at least count reports, since downloads and reports run in the
    // background after the call has replied.
    return test_support::wait_until([&] { return reports().size() >= count; }, std::chrono::seconds(60));
  }
  // The port the first report names.
  int reported_port() const { return zorvik::parse_json_object(reports().at(0)).value()["port"].asInt(); }
  std::string sysconfig() const {
    // Reads the whole file, or nothing if it does not exist, so the find checks below fail instead
    // of throwing.
    std::ifstream in(folder->root() / "config" / "sysconfig.toml");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  material_zip::fake_archive_server archives;
};

// Builds the expected report with its keys in the same order as the pushed text, so whole strings
// can be compared.
std::string report(const std::string& dir, int count, int port) {
  return R"({"dir":")" + dir + R"(","fileCount":)" + std::to_string(count) + R"(,"port":)" + std::to_string(port) +
         R"(,"type":"ad_material"})";
}

TEST_F(advertising_e2e_test, a_material_is_fetched_once_reported_and_served_until_a_new_one_arrives) {
  start_until_loaded();
  EXPECT_EQ(download("ad1.zip"), R"({"code":0,"data":"","msg":""})");
  ASSERT_TRUE(wait_for_reports(1));
  const int port = reported_port();
  // The image server's port is chosen at run time, so only the lower bound is checked.
  EXPECT_GE(port, 16508);
  EXPECT_EQ(reports()[0], report("ad1", 2, port));
  EXPECT_NE(sysconfig().find("adport=" + std::to_string(port)), std::string::npos) << sysconfig();

  httplib::Client pictures("127.0.0.1", port);
  // The image server may start after the report arrives, so requests are retried until one
  // succeeds.
  ASSERT_TRUE(test_support::wait_until([&] { return static_cast<bool>(pictures.Get("/ad1/1.png")); }));
  const auto first = pictures.Get("/ad1/1.png");
  EXPECT_EQ(first->body, "first picture");
  EXPECT_EQ(first->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(pictures.Get("/ad1/sub/2.jpg")->body, "third");

  download("ad1.zip");
  ASSERT_TRUE(wait_for_reports(2));
  EXPECT_EQ(reports()[1], report("ad1", 2, port));
  // Downloading the same archive again reports it again without a second fetch from the server.
  EXPECT_EQ(archives.requests, 1);

  download("gone.zip");
  ASSERT_TRUE(wait_for_reports(3));
  // A failed download still reports, naming the previous material, and its pictures go on being
  // served.
  EXPECT_EQ(reports()[2], report("ad1", 2, port));
  EXPECT_TRUE(wait_for_log("download materials failed"));
  EXPECT_EQ(pictures.Get("/ad1/1.png")->body, "first picture");
}

TEST_F(advertising_e2e_test, hostile_names_leave_nothing_outside_the_material_folder) {
  serve("bad.zip", {{"../evil", "x"}, {"/abs", "x"}, {"ok.png", "ok"}});
  start_until_loaded();
  const std::string origin = archives.origin();
  // The first two addresses are refused before any request is made, and only /z/bad.zip is
  // fetched.
  for (const std::string& url : {origin + "/...", origin + R"(/..\\x.zip)", origin + "/z/bad.zip"}) {
    EXPECT_EQ(call("download_materials", R"({"url":")" + url + R"("})"), R"({"code":0,"data":"","msg":""})");
  }
  ASSERT_TRUE(wait_for_reports(3));
  EXPECT_EQ(archives.requests, 1);
  EXPECT_EQ(reports()[0], report("", 0, reported_port()));
  EXPECT_EQ(reports()[1], report("", 0, reported_port()));
  // Of the three entries in bad.zip, only ok.png is counted and kept.
  EXPECT_EQ(reports()[2], report("bad", 1, reported_port()));
  EXPECT_TRUE(wait_for_log("Invalid URL, use the previous material:"));

  const fs::path materials = folder->exe_dir() / "materials";
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(materials)) {
    found.push_back(fs::relative(entry.path(), materials).string());
  }
  std::sort(found.begin(), found.end());
  // The material folder holds only the archive and its one kept picture.
  EXPECT_EQ(found, (std::vector<std::string>{"bad", "bad.zip", "bad/ok.png"}));
  for (const fs::path& outside : {folder->exe_dir() / "evil", folder->exe_dir() / "...", fs::path("/abs")}) {
    EXPECT_FALSE(fs::exists(outside)) << outside;
  }
}

TEST_F(advertising_e2e_test, a_url_without_a_path_logs_the_double_comma_line_and_reports) {
  start_until_loaded();
  // Points at the API port, with no path after it, so no name can be taken and the archive server
  // is never asked.
  const std::string no_path = "http://127.0.0.1:" + std::to_string(cafe_server::api_port);
  EXPECT_EQ(call("download_materials", R"({"url":")" + no_path + R"("})"), R"({"code":0,"data":"","msg":""})");
  ASSERT_TRUE(wait_for_reports(1));
  EXPECT_EQ(reports()[0], report("", 0, reported_port()));
  EXPECT_TRUE(wait_for_log("Invalid URL,, use the previous material:"));
  EXPECT_EQ(archives.requests, 0);
}

// A page handing an address of 200,000 characters: the download is refused with its cause, and
// the program goes on to fetch the next material.
TEST_F(advertising_e2e_test, an_address_far_too_long_is_refused_and_the_next_material_still_arrives) {
  start_until_loaded();
  // 200,000 characters between the origin and /x.zip.
  const std::string long_url = archives.origin() + "/" + std::string(200'000, 'a') + "/x.zip";
  EXPECT_EQ(call("download_materials", R"({"url":")" + long_url + R"("})"), R"({"code":0,"data":"","msg":""})");
  ASSERT_TRUE(wait_for_reports(1));
  EXPECT_TRUE(wait_for_log(": address too long."));
  EXPECT_EQ(archives.requests, 0);
  download("ad1.zip");
  ASSERT_TRUE(wait_for_reports(2));
  EXPECT_EQ(reports()[1], report("ad1", 2, reported_port()));
}

TEST_F(advertising_e2e_test, two_calls_at_once_download_once_and_a_regex_character_name_is_served) {
  serve("a+(b).zip", {{"1.png", "ab"}});
  start_until_loaded();
  const std::string params = R"({"url":")" + archives.url("a+(b).zip") + R"("})";
  // Both calls go to the main page together; they download once, and each gets its own report.
  for (const auto& reply : driver->call_all("main", {{"download_materials", params}, {"download_materials", params}})) {
    EXPECT_EQ(reply, R"({"code":0,"data":"","msg":""})");
  }
  ASSERT_TRUE(wait_for_reports(2));
  EXPECT_EQ(archives.requests, 1);
  const int port = reported_port();
  EXPECT_EQ(reports()[0], report("a+(b)", 1, port));
  EXPECT_EQ(reports()[1], report("a+(b)", 1, port));
  httplib::Client pictures("127.0.0.1", port);
  // The name's + and parentheses appear in the URL path as they are.
  ASSERT_TRUE(test_support::wait_until([&] { return static_cast<bool>(pictures.Get("/a+(b)/1.png")); }));
  const auto picture = pictures.Get("/a+(b)/1.png");
  EXPECT_EQ(picture->status, 200);
  EXPECT_EQ(picture->body, "ab");
}

TEST_F(advertising_e2e_test, the_port_search_starts_at_the_setting_skips_ports_in_use_and_is_written_back) {
  folder->write_config("sysconfig.toml", "[config]\ngmport = 16600\nadport = 16708\n");
  // Holding 16708 and 16709 makes the search that starts at the adport setting move on to 16710,
  // which is then written back into sysconfig.
  test_support::held_port first(AF_INET, 16708);
  test_support::held_port second(AF_INET, 16709);
  ASSERT_TRUE(first.bound() && second.bound());
  start_until_loaded();
  download("ad1.zip");
  ASSERT_TRUE(wait_for_reports(1));
  EXPECT_EQ(reports()[0], report("ad1", 2, 16710));
  EXPECT_NE(sysconfig().find("adport=16710"), std::string::npos) << sysconfig();
}

TEST_F(advertising_e2e_test, the_image_server_answers_the_request_table_on_loopback_only) {
  start_until_loaded();
  download("ad1.zip");
  ASSERT_TRUE(wait_for_reports(1));
  fs::create_directories(folder->exe_dir() / "materials" / "ad1" / "folder");
  // A file one level above ad1, reachable only by an escaping path, and an empty folder inside ad1
  // that cannot be read as an image.
  std::ofstream(folder->exe_dir() / "materials" / "secret.png") << "secret";
  const int port = reported_port();
  httplib::Client pictures("127.0.0.1", port);
  ASSERT_TRUE(test_support::wait_until([&] { return static_cast<bool>(pictures.Get("/ad1/1.png")); }));
  struct row {
    std::string path;
    int status;
    std::string body;
  };
  const row rows[] = {
      {"/ad1/1.png", 200, "first picture"},
      {"/ad1/missing.png", 404, "Image not found"},
      {"/ad1/folder", 500, "Error reading image file"},
      {"/ad2/1.png", 404, ""},
      {"/", 404, ""},
      {"/ad1/%2e%2e/secret.png", 404, ""},
      {"/ad1/1.png%00", 404, ""},
  };
  // Each row gives the path, the expected status and the exact body; the %2e%2e and %00 rows do
  // not reach the secret file or ad1/1.png.
  for (const auto& [path, status, body] : rows) {
    const auto answer = pictures.Get(path);
    ASSERT_TRUE(answer) << path;
    EXPECT_EQ(answer->status, status) << path;
    EXPECT_EQ(answer->body, body) << path;
  }
  EXPECT_TRUE(wait_for_log("can not find image:"));

  for (const auto& adapter : win::get_ipv4_adapters()) {
    for (const std::uint32_t address : adapter.ipv4_addresses) {
      // Addresses are in network byte order, hence the htonl comparison; loopback is skipped
      // because it must answer.
      if (address == htonl(INADDR_LOOPBACK)) continue;
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &address, text, sizeof text);
      httplib::Client outside(text, port);
      // Limits the wait on each address to 2 s, since the connection is expected to fail.
      outside.set_connection_timeout(std::chrono::seconds(2));
      EXPECT_FALSE(outside.Get("/ad1/1.png")) << text;
    }
  }
}

}  // namespace
}  // namespace olvane_e2e
