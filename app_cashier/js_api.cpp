#include "app_cashier/cashier_app.h"

void CpclientApp::register_js_api() {}
