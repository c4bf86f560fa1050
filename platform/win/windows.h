#pragma once
// The Windows-shaped window and message functions of the platform layer in one include.
#include "platform/win/clipboard.h"
#include "platform/win/cursor.h"
#include "platform/win/gdi.h"
#include "platform/win/gui_thread.h"
#include "platform/win/hotkeys.h"
#include "platform/win/input.h"
#include "platform/win/messages.h"
#include "platform/win/monitors.h"
#include "platform/win/mouse.h"
#include "platform/win/session.h"
#include "platform/win/types.h"
#include "platform/win/window.h"
