// The main window: its messages, the tray icon and the quit paths.
#include "app_olvane/main_frame.h"

#include <csignal>

#include <unistd.h>

BEGIN_MESSAGE_MAP(CMainFrame, CDialog)
  ON_MESSAGE(WM_TRAY_NOTIFY, &CMainFrame::on_tray_notify)
  ON_MESSAGE(WM_QUIT_MAIN_PROCESS, &CMainFrame::on_quit_main_process)
  ON_MESSAGE(WM_PAGE_LOADED, &CMainFrame::on_page_loaded)
  ON_MESSAGE(WM_SHADOW_NOTIFY, &CMainFrame::on_shadow_notify)
  ON_MESSAGE(WM_TRAY_STATUS, &CMainFrame::on_tray_status)
  ON_REGISTERED_MESSAGE(L"_short_cut_param", &CMainFrame::on_short_cut_param)
  ON_COMMAND(ID_QUIT, &CMainFrame::on_quit_command)
  ON_WM_TIMER()
  ON_WM_CLOSE()
END_MESSAGE_MAP()

CMainFrame::CMainFrame(CpclientApp& app)
    : end_own_process([] { ::kill(::getpid(), SIGKILL); }), app_(app) {}

CMainFrame::~CMainFrame() = default;

BOOL CMainFrame::OnInitDialog() { return CDialog::OnInitDialog(); }
LRESULT CMainFrame::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  return CDialog::WindowProc(message, wparam, lparam);
}
void CMainFrame::quit_main_process() {}
void CMainFrame::show_visible(HWND) {}
void CMainFrame::add_tray_icon() {}
LRESULT CMainFrame::on_tray_notify(WPARAM, LPARAM) { return 0; }
LRESULT CMainFrame::on_quit_main_process(WPARAM, LPARAM) { return 0; }
LRESULT CMainFrame::on_page_loaded(WPARAM, LPARAM) { return 0; }
LRESULT CMainFrame::on_shadow_notify(WPARAM, LPARAM) { return 1; }
LRESULT CMainFrame::on_tray_status(WPARAM, LPARAM) { return 1; }
LRESULT CMainFrame::on_short_cut_param(WPARAM, LPARAM) { return 0; }
void CMainFrame::OnTimer(UINT_PTR) {}
void CMainFrame::OnClose() { CDialog::OnClose(); }
void CMainFrame::on_quit_command() {}
std::string CMainFrame::handler_web_single_page(const std::string&) { return {}; }
RECT CMainFrame::get_location_rect(const std::string&, int, int) { return RECT{}; }
void CMainFrame::create_osr_page(const std::string&, const RECT&, const std::string&, bool, const std::string&, bool,
                                 const RECT&) {}
void CMainFrame::load_main_page(const std::string&, const std::string&, int, int) {}
void CMainFrame::set_main_page_url(const std::string&) {}
std::string CMainFrame::main_page_url() const { return {}; }
std::string CMainFrame::index_url() const { return {}; }
std::string CMainFrame::get_sys_resolution_ratio(const std::string&) { return {}; }
std::string url_encode(const std::string&) { return {}; }
std::string build_query_string(const std::map<std::string, std::string>&) { return {}; }
