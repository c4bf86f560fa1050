#include "app_cashier/main_frame.h"
