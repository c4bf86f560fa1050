#pragma once
// Small files of the session folder, read and rewritten under an exclusive lock shared by all
// processes of the session.
#include <functional>
#include <string>

namespace win::detail {

// Runs `update` on the file's content (empty when missing) with the session lock held; when it
// returns true the new content replaces the file (written aside, then renamed). False when the
// session folder or the file cannot be used.
bool update_session_file(const std::string& name, const std::function<bool(std::string&)>& update);

}  // namespace win::detail
