#pragma once
// The system helpers of the framework, one header per concern.
#include "cpp_lib/framework/sys_util_config.h"
#include "cpp_lib/framework/sys_util_process.h"
#include "cpp_lib/framework/sys_util_system.h"
