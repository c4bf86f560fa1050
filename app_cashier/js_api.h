#pragma once
// The console's page-call table.
#include "cpp_lib/page_api/common/page_table.h"

class CpclientApp;

// Every function the console's pages call by name, in filing order; the rows reach `app`'s core
// and main window when called.
zorvik::page_table_t cashier_page_table(CpclientApp& app);
