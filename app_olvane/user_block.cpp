#include "app_olvane/user_block.h"

HANDLE create_user_block() { return nullptr; }
