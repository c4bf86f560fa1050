#pragma once
// Facts about this computer that the page API and start-up use.
#include <optional>
#include <string>
#include <sys/types.h>

namespace zorvik {

// The account name of the user a process runs as; nullopt when it cannot be found.
std::optional<std::wstring> get_process_user_name(pid_t pid);

// The first IPv4 address of the first Ethernet interface that is up; "" when none.
std::string get_active_ethernet_ipv4();

// The computer's name (UTF-8); "" on failure.
std::string get_computer_name();

}  // namespace zorvik
