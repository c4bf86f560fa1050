#pragma once
// Secrets (tickets, scanned codes, clipboard text) as log lines may show them.
#include <string>

namespace logger {

// "<n> chars ..." followed by the last 4 characters when there are more than 4: the length and
// tail of a UTF-8 text, never a whole secret and never part of a character.
std::string masked(const std::string& secret);

}  // namespace logger
