// Downloads.
#pragma once

#include "platform/cef/cef_base.h"

class CefDownloadItem : public virtual CefBase {
 public:
  virtual bool IsComplete() = 0;
  virtual bool IsCanceled() = 0;
  virtual CefString GetFullPath() = 0;
  virtual CefString GetSuggestedFileName() = 0;
};

// Decides where a starting download goes: path (may be empty) and whether the
// user picks the place in a save dialog proposing it.
class CefBeforeDownloadCallback : public virtual CefBase {
 public:
  virtual void Continue(const CefString& download_path, bool show_dialog) = 0;
};

class CefDownloadItemCallback : public virtual CefBase {
 public:
  virtual void Cancel() = 0;
};
