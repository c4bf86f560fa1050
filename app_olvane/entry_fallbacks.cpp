// Weak stand-ins for the page-call table, the page pushes and the launch report, so the
// program links before their own files are in the tree; those files' definitions replace
// these. Delete this file (and its library) once they are.
#include "app_olvane/olvane_app.h"

#define ZORVIK_FALLBACK __attribute__((weak))

ZORVIK_FALLBACK void CpclientApp::register_js_api() {}
ZORVIK_FALLBACK void CpclientApp::load_complete_handler(const std::string&) {}
ZORVIK_FALLBACK void CpclientApp::push_web_init_info() {}
ZORVIK_FALLBACK void CpclientApp::get_chadapter_info() {}
ZORVIK_FALLBACK bool CpclientApp::push_data_to_web(const std::string&, const std::string&,
                                                   const std::map<std::string, std::string>&) {
  return false;
}
ZORVIK_FALLBACK bool CpclientApp::run_js_function(const std::string&, const std::string&, const std::string&) {
  return false;
}
ZORVIK_FALLBACK void CpclientApp::report_launch_event() {}
