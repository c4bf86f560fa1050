// The customer-PC program.
#include "app_olvane/olvane_app.h"
#include "app_shared/main_window.h"
#include "platform/win/core/child_reaper.h"
#include "platform/win/core/open_files.h"
#include "platform/win/session_end.h"

int main(int argc, char** argv) {
  // First of all: a quit signal from here on ends the program in order, start-up included, and
  // within a bound whatever the quit meets.
  zorvik::bound_every_quit();
  win::catch_session_end();
  // The servers' share of descriptors and the reserve of the GUI, the engine and outbound calls
  // (http_server_t::peer_connection_budget) are taken from all the process may open.
  win::raise_open_file_limit();
  // Every child's exit status is read, whatever SIGCHLD disposition the program was started with.
  win::take_child_statuses();
  // The application object ends before main returns, while every thread-local and static object
  // it uses still lives.
  CpclientApp app;
  const int status = mfc::run_application(app, argc, argv);
  // A quit asked for during start-up is a normal end.
  return app.ended_start_up_on_quit() ? 0 : status;
}
