// The front-desk console.
#include "app_cashier/cashier_app.h"

CpclientApp theApp;

int main(int argc, char** argv) { return mfc::run_application(theApp, argc, argv); }
