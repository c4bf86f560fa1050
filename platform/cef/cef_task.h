// Tasks posted to the engine's threads.
#pragma once

#include "platform/cef/cef_base.h"

enum CefThreadId { TID_UI, TID_IO, TID_RENDERER };

class CefTask : public virtual CefBase {
 public:
  virtual void Execute() = 0;
};

// Queues the task on the thread; TID_UI is the GUI thread. False when it cannot run.
bool CefPostTask(CefThreadId thread, CefRefPtr<CefTask> task);
bool CefCurrentlyOn(CefThreadId thread);
