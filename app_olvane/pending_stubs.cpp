// Stand-ins until the page relays and the dialog pages land: remove this file when they do.
#include "app_olvane/main_frame.h"
#include "app_olvane/monitor_placement.h"

void CMainFrame::notify_auth(const std::string&, const std::string&) {}
bool CMainFrame::open_game_link(const std::string&, const std::string&) { return false; }
void set_single_page_position(const logger::log_callback_t&, HWND, const std::string&, const RECT&) {}
