#pragma once
// What the main window's pop-up page handlers share: their failure answer.
#include "app_shared/page_requests.h"
#include "platform/win/windows.h"
