// olvane's page-call table: every function its pages call by name, in filing order.
#include "app_olvane/olvane_app.h"

void CpclientApp::register_js_api() {}
