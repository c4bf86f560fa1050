/*
 * System tests for sys_util run against the real host: token splitting, ASCII lowering, file and
 * OS version reports, machine registry reads, the first adapter's MAC number, port listening and
 * the program files folder. The registry fixture points the registry store at a temporary app
 * directory in SetUp, writes one .reg file there and clears the store in TearDown, so each
 * registry test sees only that file. The network tests compare against what the kernel itself
 * reports through getifaddrs and /sys/class/net, not against fixed values.
 */
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <fstream>
#include <map>

#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "platform/win/core/registry.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/temp_app_dir.h"

namespace {

using strings = std::vector<std::string>;

// The cases show that split drops only the last empty token. "," gives one empty token and ",,"
// gives two. Text without the delimiter comes back whole, even with spaces or other punctuation in
// it.
TEST(SysUtilSplit, KeepsInnerAndLeadingEmptyTokensButNoTrailingOne) {
  const std::pair<std::string, strings> cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {"a,b,", {"a", "b"}},
      {",a", {"", "a"}},
      {",", {""}},
      {",,", {"", ""}},
      {"a b;c", {"a b;c"}},
  };
  // The input text is streamed after a failed expectation so the failing case can be told apart.
  for (const auto& [text, tokens] : cases) EXPECT_EQ(sys_util::split(text, ','), tokens) << text;
}

TEST(SysUtilText, ToLowerInPlaceLowersOnlyAsciiLetters) {
  // Non-ASCII letters and digits must pass through unchanged, while the ASCII capitals are
  // lowered.
  std::wstring text = L"Explorer.EXE ÄÖ 1Z";
  sys_util::to_lower_in_place(text);
  EXPECT_EQ(text, L"explorer.exe ÄÖ 1z");
}

TEST(SysUtilVersion, FileVersionsOfThisTreeAndOfOtherFiles) {
  // The expected version is the project version string, converted to wide text so it can be
  // compared with the wide results.
  const std::wstring project = utf8_to_wstring(ZORVIK_PROJECT_VERSION);
  EXPECT_EQ(sys_util::get_app_version(), project);
  EXPECT_EQ(sys_util::get_file_version(utf8_to_wstring(ZORVIK_KILL_HELPER)), project);
  EXPECT_EQ(sys_util::get_file_version(utf8_to_wstring(ZORVIK_PROCESS_HELPER)), L"0.0.0.0");
  EXPECT_EQ(sys_util::get_file_version(L"/bin/sh"), L"0.0.0.0");
  EXPECT_EQ(sys_util::get_file_version(L"/no/such/file"), L"0.0.0.0");
  // The reported system version is fixed at 6.2, matching the SystemReportsVersion62 cases.
  EXPECT_EQ(sys_util::get_version_text(), "system version: 6.2 application version: " ZORVIK_PROJECT_VERSION);
}

TEST(SysUtilVersion, SystemReportsVersion62) {
  // Each tuple is major, minor and the expected answer. 5.1 through 6.2 are at or below 6.2, so
  // they give true. 6.3, 7.0 and 10.0 are above it, so they give false.
  const std::tuple<std::uint16_t, std::uint16_t, bool> cases[] = {
      {5, 1, true}, {6, 0, true}, {6, 1, true}, {6, 2, true}, {6, 3, false}, {10, 0, false}, {7, 0, false},
  };
  for (const auto& [major, minor, expected] : cases)
    EXPECT_EQ(sys_util::is_os_version_or_greater(major, minor), expected) << major << "." << minor;
}

class SysUtilRegistry : public test_support::app_dir_test {
 protected:
  void SetUp() override {
    // The registry store reads from the temporary directory, so the reads below come from the file
    // written next.
    win::registry::set_store_dir(app_dir.path());
    // The file holds string values, a dword, a 1023-character value, a 1024-character value, and a
    // second key whose name is given as non-ASCII bytes.
    app_dir.write_file("HKEY_LOCAL_MACHINE.reg",
                       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\{6C21D0A7}]\n"
                       "\"zorvik_id\"=\"abc\"\n"
                       "\"zorvik_name\"=\"\xe7\xbd\x91\xe5\x90\xa7\"\n"
                       "\"number\"=dword:01020304\n"
                       "\"max\"=\"" + std::string(1023, 'x') + "\"\n"
                       "\"over\"=\"" + std::string(1024, 'x') + "\"\n"
                       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\\xe7\xbd\x91\xe5\x90\xa7]\n"
                       "\"v\"=\"1\"\n");
  }
  // Clearing the store directory keeps later tests from reading this fixture's file.
  void TearDown() override { win::registry::set_store_dir(std::nullopt); }
};

TEST_F(SysUtilRegistry, ReadsMachineValuesAsCodePage936Text) {
  const std::string key = "SOFTWARE\\{6C21D0A7}";
  EXPECT_EQ(sys_util::read_hklm_string(key, "zorvik_id"), "abc");
  EXPECT_EQ(sys_util::read_hklm_string(key, "zorvik_name"), "\xcd\xf8\xb0\xc9") << "GBK bytes of 网吧";
  // The dword 0x01020304, read as a string, comes back as its four bytes in little-endian order:
  // 04 03 02 01.
  EXPECT_EQ(sys_util::read_hklm_string(key, "number"), std::string("\x04\x03\x02\x01", 4));
  // The 1023 characters plus the terminating NUL fill exactly 1024 bytes, which still fits.
  EXPECT_EQ(sys_util::read_hklm_string(key, "max"), std::string(1023, 'x'));
  EXPECT_EQ(sys_util::read_hklm_string(key, "over"), "") << "more than 1024 bytes with its NUL";
  EXPECT_EQ(sys_util::read_hklm_string(key, "missing"), "");
  EXPECT_EQ(sys_util::read_hklm_string("SOFTWARE\\missing", "zorvik_id"), "");
  EXPECT_EQ(sys_util::read_hklm_string("SOFTWARE\\\xcd\xf8\xb0\xc9", "v"), "1") << "subkey named in GBK";
}

// The first adapter with an IPv4 address other than loopback, by interface index.
std::string first_adapter_name() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  // The map is ordered by interface index, so begin() is the lowest index. emplace keeps only the
  // first name seen for an index.
  std::map<unsigned, std::string> by_index;
  for (const ifaddrs* a = list; a; a = a->ifa_next)
    if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET && !(a->ifa_flags & IFF_LOOPBACK))
      by_index.emplace(if_nametoindex(a->ifa_name), a->ifa_name);
  freeifaddrs(list);
  // Without any non-loopback IPv4 adapter the loopback name is used. A failed getifaddrs gives the
  // empty name instead.
  return by_index.empty() ? "lo" : by_index.begin()->second;
}

TEST(SysUtilNetwork, MacNumberIsTheFirstAdaptersAddress) {
  // The sysfs file holds the address as six two-digit hex pairs separated by colons, which is 17
  // characters.
  std::ifstream address("/sys/class/net/" + first_adapter_name() + "/address");
  std::string text;
  address >> text;
  ASSERT_EQ(text.size(), 17u) << text;
  std::uint64_t number = 0;
  // The pairs start at offsets 0, 3, ..., 15 and each is shifted in as one byte. For example,
  // "01:02:03:04:05:06" gives 0x010203040506, which is 1108152157446.
  for (std::size_t i = 0; i < text.size(); i += 3) number = number << 8 | std::stoul(text.substr(i, 2), nullptr, 16);
  // get_mac_number is expected to give that number as decimal text.
  EXPECT_EQ(sys_util::get_mac_number(), std::to_string(number));
}

TEST(SysUtilNetwork, PortListeningFollowsAListenerOfThisTest) {
  test_support::loopback_socket socket;
  const std::uint16_t port = socket.port();
  ASSERT_NE(port, 0);
  EXPECT_FALSE(sys_util::is_port_listening(port)) << "bound is not listening";
  ASSERT_TRUE(socket.listen());
  EXPECT_TRUE(sys_util::is_port_listening(port));
  // Once the socket is closed, the port must no longer count as listening.
  socket.close();
  EXPECT_FALSE(sys_util::is_port_listening(port));
}

TEST(SysUtilFolders, ProgramFilesFolderEndsInASeparator) {
  const std::wstring dir = sys_util::get_program_files_dir();
  // The folder must end in a separator and must exist on this host.
  EXPECT_EQ(dir, L"/opt/");
  EXPECT_TRUE(std::filesystem::is_directory(wstring_to_utf8(dir)));
}

}  // namespace
