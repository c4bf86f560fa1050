#pragma once
// Whether the machine is on a network.
#include "platform/win/win_types.h"

constexpr DWORD NETWORK_ALIVE_LAN = 0x1;

// TRUE (flags NETWORK_ALIVE_LAN) when a network interface other than loopback is up and has an
// IPv4 or IPv6 address; FALSE (flags 0) otherwise. `flags` may be null.
BOOL IsNetworkAlive(DWORD* flags);
