// The window types the engine layer shares with the window layer.
#pragma once

#include "platform/win/messages.h"
#include "platform/win/input.h"
#include "platform/win/msg.h"
#include "platform/win/types.h"
#include "platform/win/window.h"
