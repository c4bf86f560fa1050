// The front-desk console.
#include "app_cashier/cashier_app.h"
#include "app_shared/startup_checks.h"

CpclientApp theApp;

int main(int argc, char** argv) {
  raise_open_file_limit();
  const int status = mfc::run_application(theApp, argc, argv);
  // A quit asked for during start-up is a normal end.
  return theApp.ended_start_up_on_quit() ? 0 : status;
}
