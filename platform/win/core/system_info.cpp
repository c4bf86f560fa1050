/*
 * Answers Windows-style machine queries from Linux sources: getifaddrs and /sys/class/net for
 * adapters, /proc/net/tcp and tcp6 for sockets, and ELF section headers for file versions. This
 * program's own version sits in a section of its own, so read_file_version finds it in any
 * executable that links this file. Unreadable input gives empty results, not errors.
 */
#include "platform/win/core/system_info.h"

#include <elf.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>

namespace win {
namespace {

// Every executable that links this file carries the project version in this section.
[[gnu::used, gnu::section(".zorvik_version")]] const char version_block[] = ZORVIK_FILE_VERSION;

std::string read_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::uint32_t if_type_of(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::path("/sys/class/net") / name;
  const std::string type = read_line(dir / "type");
  // The type file holds the kernel's link-type number. 772 counts as loopback, and 1 is split into
  // wireless or Ethernet by whether a wireless folder exists.
  if (type == "772") return if_type_loopback;
  if (type == "1") {
    std::error_code ec;
    constexpr std::uint32_t if_type_wireless = 71;  // IF_TYPE_IEEE80211
    return std::filesystem::exists(dir / "wireless", ec) ? if_type_wireless : if_type_ethernet;
  }
  return if_type_other;
}

std::vector<std::uint8_t> physical_address_of(const std::string& name) {
  std::istringstream text(read_line(std::filesystem::path("/sys/class/net") / name / "address"));
  std::vector<std::uint8_t> bytes;
  // Splits "aa:bb:..." at colons. Any piece that is not hex empties the whole result, and a
  // missing address file gives an empty vector.
  for (std::string byte; std::getline(text, byte, ':');) {
    try {
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
    } catch (const std::exception&) {
      return {};
    }
  }
  return bytes;
}

// Linux's TCP state numbers (include/net/tcp_states.h) as MIB_TCP_STATE values.
std::uint32_t mib_tcp_state(unsigned linux_state) {
  constexpr std::array<std::uint32_t, 12> states{0, 5, 3, 4, 6, 7, 11, 1, 8, 10, 2, 9};
  return linux_state < states.size() ? states[linux_state] : 0;
}

template <typename T>
bool read_at(std::ifstream& in, std::uint64_t offset, T& out, std::size_t size = sizeof(T)) {
  // Reads `size` bytes at an absolute offset into `out`; false when fewer bytes could be read.
  in.seekg(static_cast<std::streamoff>(offset));
  return static_cast<bool>(in.read(reinterpret_cast<char*>(&out), static_cast<std::streamsize>(size)));
}

}  // namespace

// Nothing is read from the system: the struct's defaults are the answer.
os_version get_os_version() { return {}; }

std::vector<adapter> get_ipv4_adapters() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  // The key puts non-loopback adapters first (false sorts before true), then orders by index. For
  // example, lo at index 1 and eth0 at index 2 come out as eth0, then lo.
  std::map<std::pair<bool, unsigned>, adapter> by_order;  // (is loopback, index)
  for (const ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    const std::string name = a->ifa_name;
    const bool loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    auto [it, added] = by_order.try_emplace({loopback, if_nametoindex(a->ifa_name)});
    // getifaddrs lists one entry per address. An interface's name, type, state and hardware
    // address therefore come from its first IPv4 entry, and later entries only add addresses.
    if (added) {
      it->second.name = name;
      it->second.if_type = if_type_of(name);
      it->second.up = (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING);
      it->second.physical_address = physical_address_of(name);
    }
    it->second.ipv4_addresses.push_back(
        reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
  }
  freeifaddrs(list);
  std::vector<adapter> adapters;
  for (auto& [order, a] : by_order) adapters.push_back(std::move(a));
  return adapters;
}

bool is_network_alive() {
  const auto adapters = get_ipv4_adapters();
  // An adapter counts only when it has both IFF_UP and IFF_RUNNING set; only interfaces carrying
  // an IPv4 address are listed at all.
  return std::any_of(adapters.begin(), adapters.end(),
                     [](const adapter& a) { return a.up && a.if_type != if_type_loopback; });
}

namespace {

// The IPv4 address (network order) that an IPv6 socket's local address takes in: "::" of a
// dual-stack socket every one (whether the socket is IPv6-only cannot be seen here, so it
// counts as dual-stack), "::ffff:a.b.c.d" that one; nothing for other IPv6 addresses.
std::optional<std::uint32_t> ipv4_part_of_ipv6(const std::string& hex) {
  // The hex is matched as /proc prints it, word by word. The mapped prefix is therefore compared
  // in that printed form, and the last eight digits are read like an IPv4 row's address.
  if (hex == std::string(32, '0')) return 0;
  if (hex.size() == 32 && hex.compare(0, 24, "0000000000000000FFFF0000") == 0) {
    return static_cast<std::uint32_t>(std::stoul(hex.substr(24), nullptr, 16));
  }
  return std::nullopt;
}

// Appends the rows of /proc/net/tcp or /proc/net/tcp6 that concern IPv4.
void read_tcp_rows(const char* path, bool ipv6, std::vector<tcp_row>& rows) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // column titles
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    // Rows with fewer than four fields, or a local field without a colon, are skipped. A number
    // that does not parse drops only its own row, through the catch.
    if (!(fields >> slot >> local >> remote >> state)) continue;
    const auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    try {
      tcp_row row;
      // The address is the in-memory (network order) word printed as a host-order number.
      const std::string address = local.substr(0, colon);
      const auto ipv4 = ipv6 ? ipv4_part_of_ipv6(address)
                             : std::optional<std::uint32_t>(static_cast<std::uint32_t>(std::stoul(address, nullptr, 16)));
      if (!ipv4) continue;
      row.local_address = *ipv4;
      // Port and state are hex: a local field ending in ":0050" with state "0A" gives port 80 and
      // Linux state 10 before mapping.
      row.local_port = static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
      row.state = mib_tcp_state(static_cast<unsigned>(std::stoul(state, nullptr, 16)));
      rows.push_back(row);
    } catch (const std::exception&) {
    }
  }
}

}  // namespace

std::vector<tcp_row> get_tcp_table() {
  std::vector<tcp_row> rows;
  read_tcp_rows("/proc/net/tcp", false, rows);
  read_tcp_rows("/proc/net/tcp6", true, rows);
  return rows;
}

std::string get_computer_name() {
  char name[256] = {};
  // One byte is held back so that the zeroed buffer stays terminated even when a long name is cut
  // short.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string read_file_version(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Elf64_Ehdr header{};
  // Only 64-bit ELF files whose section headers have the standard size are read. The name-table
  // index must be below the section count, which also rules out a file with no sections before the
  // table is read in one piece.
  if (!in || !read_at(in, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
      header.e_shstrndx >= header.e_shnum)
    return {};
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!read_at(in, header.e_shoff, *sections.data(), sections.size() * sizeof(Elf64_Shdr)))
    return {};
  const Elf64_Shdr& names = sections[header.e_shstrndx];
  // The name with its terminator, so that longer names that start with it do not match.
  constexpr std::string_view wanted{".zorvik_version", sizeof ".zorvik_version"};
  for (const auto& s : sections) {
    std::array<char, wanted.size()> name{};
    // The name must lie inside the name table, and the section must hold between 1 and 256 bytes;
    // other sections are passed over.
    if (s.sh_name + wanted.size() > names.sh_size || !read_at(in, names.sh_offset + s.sh_name, name) ||
        std::string_view(name.data(), name.size()) != wanted || s.sh_size == 0 || s.sh_size > 256)
      continue;
    std::string text(s.sh_size, '\0');
    // The first matching section decides: a failed read of it gives empty rather than a later
    // match, and the text stops at its first NUL.
    if (!read_at(in, s.sh_offset, *text.data(), text.size())) return {};
    return text.substr(0, text.find('\0'));
  }
  return {};
}

// gnu::used keeps the block in the binary even when this function is never called.
const char* own_file_version() { return version_block; }

}  // namespace win
