#include "app_olvane/olvane_app.h"

#include "platform/mfc/app.h"

CpclientApp::CpclientApp() : CpclientApp(app_core_t::ports_t{}, startup_system_t::real()) {}

CpclientApp::CpclientApp(app_core_t::ports_t ports, startup_system_t system) : system_(std::move(system)) {
  m_pAppCore = new app_core_t(ports);
}

CpclientApp::~CpclientApp() { delete m_pAppCore; }

BOOL CpclientApp::InitInstance() { return FALSE; }
int CpclientApp::ExitInstance() { return CWinApp::ExitInstance(); }

bool CpclientApp::load_before_handler(const std::string&) { return true; }
void CpclientApp::load_error_handler(int, const std::string&, const std::string&, const std::string&) {}

std::string CpclientApp::local_ip() const {
  std::lock_guard lock(identity_mutex_);
  return local_ip_;
}
void CpclientApp::set_local_ip(std::string ip) {
  std::lock_guard lock(identity_mutex_);
  local_ip_ = std::move(ip);
}
std::string CpclientApp::computer_name() const {
  std::lock_guard lock(identity_mutex_);
  return computer_name_;
}
void CpclientApp::set_computer_name(std::string name) {
  std::lock_guard lock(identity_mutex_);
  computer_name_ = std::move(name);
}

HANDLE CpclientApp::user_block() const { return user_block_; }

std::wstring CpclientApp::program_path() const {
  const auto& arguments = mfc::command_line_arguments();
  return arguments.empty() ? std::wstring() : arguments.front();
}
