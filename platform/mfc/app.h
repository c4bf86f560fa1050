#pragma once
// The application object and its run: the program's main calls mfc::run_application with its
// one CWinApp (which may be a global built during static initialisation).
#include <string>
#include <vector>

#include "platform/mfc/wnd.h"

class CWinApp {
 public:
  // The newest application object becomes AfxGetApp().
  explicit CWinApp(LPCWSTR app_name = nullptr);
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  // Start-up; TRUE lets the message loop run. The base returns TRUE.
  virtual BOOL InitInstance();
  // Shutdown after the loop (or a failed start-up); the program's exit status. The base
  // returns 0.
  virtual int ExitInstance();

  // The main window: when its window is destroyed the message loop ends (and this is cleared).
  CWnd* m_pMainWnd = nullptr;
  // Set by run_application.
  HINSTANCE m_hInstance = nullptr;
};

// The application object; null when there is none.
CWinApp* AfxGetApp();

namespace mfc {

// Runs `app`: InitInstance; on TRUE the message loop (offering posted messages to
// PreTranslateMessage) until the main window is destroyed, then ExitInstance, whose result is
// the status returned. On FALSE the main window, when one was set, is destroyed, ExitInstance
// runs all the same and the status is 1. Afterwards the GUI thread, when this thread runs it,
// is shut down.
int run_application(CWinApp& app, int argc, char** argv);

// The command line run_application received, as wide text (UTF-8; an argument that is not
// UTF-8 keeps its bytes one character each). Empty before.
const std::vector<std::wstring>& command_line_arguments();
// Test seam: the arguments command_line_arguments gives from now on.
void set_command_line_arguments(std::vector<std::wstring> arguments);

}  // namespace mfc
