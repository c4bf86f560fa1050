// Facts about the machine as the Windows queries report them: OS version, network adapters,
// the IPv4 TCP table, the computer name, and file versions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace win {

// The version the system's version queries report. Windows answers 6.2 to a program whose
// manifest lists no supported OS, which is what the callers were written against.
struct os_version {
  std::uint16_t major = 6;
  std::uint16_t minor = 2;
  std::uint16_t service_pack_major = 0;
};
os_version get_os_version();

// Interface types as Windows numbers them (IF_TYPE_ETHERNET_CSMACD, IF_TYPE_SOFTWARE_LOOPBACK).
constexpr std::uint32_t if_type_ethernet = 6;
constexpr std::uint32_t if_type_loopback = 24;
constexpr std::uint32_t if_type_other = 1;

struct adapter {
  std::string name;
  std::uint32_t if_type = if_type_other;
  bool up = false;
  std::vector<std::uint8_t> physical_address;
  std::vector<std::uint32_t> ipv4_addresses;  // network byte order
};

// The adapters that carry an IPv4 address, in interface-index order with loopback last
// (the order GetAdaptersAddresses gives for AF_INET). Empty when none or on failure.
std::vector<adapter> get_ipv4_adapters();

// True when some adapter other than loopback is up and has an address.
bool is_network_alive();

// Rows of the IPv4 TCP table, ports in host byte order. IPv6 sockets on "::" (dual-stack) and on
// IPv4-mapped addresses take IPv4 connections too, and are listed with their IPv4 address.
constexpr std::uint32_t tcp_state_listen = 2;  // MIB_TCP_STATE_LISTEN
struct tcp_row {
  std::uint32_t state = 0;
  std::uint32_t local_address = 0;  // network byte order
  std::uint16_t local_port = 0;
};
std::vector<tcp_row> get_tcp_table();

// The host name; empty on failure.
std::string get_computer_name();

// The version text of a file: the version an executable of this tree carries (the project
// version, in its ".zorvik_version" section); empty when the file has none.
std::string read_file_version(const std::string& path);

// The version built into this program.
const char* own_file_version();

}  // namespace win
