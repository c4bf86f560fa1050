// The customer-PC program.
#include "app_olvane/olvane_app.h"

CpclientApp theApp;

int main(int argc, char** argv) { return mfc::run_application(theApp, argc, argv); }
