#include "app_cashier/cashier_app.h"

CpclientApp theApp;
