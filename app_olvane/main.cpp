// The customer-PC program.
#include "app_olvane/olvane_app.h"
#include "platform/win/core/open_files.h"

CpclientApp theApp;

int main(int argc, char** argv) {
  // The servers' share of descriptors and the reserve of the GUI, the engine and outbound calls
  // (http_server_t::peer_connection_budget) are taken from all the process may open.
  win::raise_open_file_limit();
  const int status = mfc::run_application(theApp, argc, argv);
  // A quit asked for during start-up is a normal end.
  return theApp.ended_start_up_on_quit() ? 0 : status;
}
