// Stand-ins until the page relays land: remove this file when they do.
#include "app_olvane/main_frame.h"

void CMainFrame::notify_auth(const std::string&, const std::string&) {}
bool CMainFrame::open_game_link(const std::string&, const std::string&) { return false; }
