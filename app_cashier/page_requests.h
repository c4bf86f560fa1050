#pragma once
// What the main window's pop-up page handlers share: their failure answer and the work area.
#include "app_shared/page_requests.h"
#include "platform/win/windows.h"

// The primary monitor's work area.
RECT work_area();
