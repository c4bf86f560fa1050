/*
 * Checks the platform's system queries against what Linux itself reports: the version section of
 * ELF files, the TCP table of listening sockets, IPv4 adapters compared with /sys/class/net, the
 * OS version and the computer name. The version tests read real programs and also ELF files built
 * byte by byte into a temporary app directory. The network tests open their own sockets, so they
 * know which row to look for and when it must appear or vanish.
 */
#include <arpa/inet.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/win/core/system_info.h"
#include "tests/support/held_port.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/temp_app_dir.h"

namespace {

// A program without the section, a missing path, and a file holding only the four-byte ELF magic
// all give an empty string, not an error.
TEST(FileVersion, ExecutablesOfThisTreeCarryTheProjectVersion) {
  EXPECT_STREQ(win::own_file_version(), ZORVIK_PROJECT_VERSION);
  EXPECT_EQ(win::read_file_version("/proc/self/exe"), ZORVIK_PROJECT_VERSION);
  EXPECT_EQ(win::read_file_version(ZORVIK_PROCESS_HELPER), "") << "a program without the section";
  EXPECT_EQ(win::read_file_version("/bin/sh"), "");
  EXPECT_EQ(win::read_file_version("/nonexistent/file"), "");
  test_support::temp_app_dir dir;
  std::ofstream(dir.path() / "short") << "\x7f" "ELF";
  EXPECT_EQ(win::read_file_version((dir.path() / "short").string()), "");
}

// A minimal 64-bit ELF file with one section besides the null one and the name table: named
// `section`, holding `contents`.
std::string elf_with_section(const std::string& section, const std::string& contents) {
  // Offset 0 holds the empty name and ".shstrtab" takes offsets 1 to 10 with its end mark, so the
  // tested name starts at offset 11, the value sections[2].sh_name uses.
  const std::string names = std::string("\0.shstrtab\0", 11) + section + '\0';
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  // The section headers follow the 64-byte file header directly. The name table comes after the
  // three 64-byte headers, at 64 + 192 = 256, and the contents follow the names.
  header.e_shoff = sizeof header;
  header.e_shentsize = sizeof(Elf64_Shdr);
  // Index 0 is the required null section, index 1 the name table (e_shstrndx) and index 2 the
  // tested section.
  header.e_shnum = 3;
  header.e_shstrndx = 1;
  Elf64_Shdr sections[3]{};
  sections[1].sh_name = 1;
  sections[1].sh_offset = sizeof header + sizeof sections;
  sections[1].sh_size = names.size();
  sections[2].sh_name = 11;
  sections[2].sh_offset = sections[1].sh_offset + names.size();
  sections[2].sh_size = contents.size();
  return std::string(reinterpret_cast<const char*>(&header), sizeof header) +
         std::string(reinterpret_cast<const char*>(sections), sizeof sections) + names + contents;
}

TEST(FileVersion, OnlyTheSectionOfThatExactNameIsRead) {
  const std::pair<const char*, const char*> cases[] = {
      {".zorvik_version", "1.2.3.4"},
      {".zorvik_version_and_more", ""},
      {".zorvik_versio", ""},
      {".a_section_name_longer_than_sixteen_bytes", ""},
  };
  test_support::temp_app_dir dir;
  for (const auto& [section, expected] : cases) {
    dir.write_file("file", elf_with_section(section, std::string("1.2.3.4\0", 8)));
    EXPECT_EQ(win::read_file_version(dir.file("file").string()), expected) << section;
  }
}

TEST(TcpTable, ListsASocketThisTestListensOn) {
  test_support::loopback_socket socket;
  const std::uint16_t port = socket.port();
  ASSERT_NE(port, 0);
  auto has_listener = [port] {
    const auto rows = win::get_tcp_table();
    return std::any_of(rows.begin(), rows.end(), [port](const win::tcp_row& r) {
      return r.state == win::tcp_state_listen && r.local_port == port &&
             r.local_address == htonl(INADDR_LOOPBACK);
    });
  };
  // A socket that is bound but not listening must not show up as a listen row.
  EXPECT_FALSE(has_listener()) << "bound is not listening";
  ASSERT_TRUE(socket.listen());
  EXPECT_TRUE(has_listener());
  socket.close();
  EXPECT_FALSE(has_listener());
}

// The IPv6 listener must appear as an IPv4 listen row with local address 0, the any address.
TEST(TcpTable, ListsADualStackIpv6ListenerAsTakingIpv4) {
  test_support::held_port listener(AF_INET6, 0);
  ASSERT_TRUE(listener.bound());
  const std::uint16_t port = listener.port();

  const auto rows = win::get_tcp_table();
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [port](const win::tcp_row& r) {
    return r.state == win::tcp_state_listen && r.local_port == port && r.local_address == 0;
  }));
}

TEST(Adapters, ListsIpv4AdaptersWithLoopbackLast) {
  const auto adapters = win::get_ipv4_adapters();
  ASSERT_FALSE(adapters.empty());
  EXPECT_EQ(adapters.back().if_type, win::if_type_loopback);
  EXPECT_EQ(adapters.back().ipv4_addresses.front(), htonl(INADDR_LOOPBACK));
  for (const auto& a : adapters) {
    EXPECT_FALSE(a.ipv4_addresses.empty()) << a.name;
    std::ifstream address("/sys/class/net/" + a.name + "/address");
    std::string text;
    address >> text;
    // For a physical address of any other length, formatted stays empty, so the check then expects
    // an empty or unreadable sysfs file.
    char formatted[32] = {};
    if (a.physical_address.size() == 6)
      std::snprintf(formatted, sizeof formatted, "%02x:%02x:%02x:%02x:%02x:%02x", a.physical_address[0],
                    a.physical_address[1], a.physical_address[2], a.physical_address[3],
                    a.physical_address[4], a.physical_address[5]);
    EXPECT_EQ(formatted, text) << a.name;
  }
}

TEST(OsVersion, ReportsWhatWindowsGivesAProgramWithoutCompatibilityList) {
  const auto v = win::get_os_version();
  EXPECT_EQ(v.major, 6);
  EXPECT_EQ(v.minor, 2);
  EXPECT_EQ(v.service_pack_major, 0);
}

TEST(ComputerName, IsTheHostName) {
  char name[256] = {};
  // Passing one less than the buffer size keeps the last zero, so name stays terminated even if
  // the host name is cut.
  gethostname(name, sizeof name - 1);
  EXPECT_EQ(win::get_computer_name(), name);
}

}  // namespace
