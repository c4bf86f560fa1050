/*
 * Keeps the current application object and the command line in function-local statics, and runs an
 * application. A run converts the arguments, calls InitInstance, then runs the message loop with a
 * filter that offers each message to PreTranslateMessage up the window chain. It then calls
 * ExitInstance and shuts the GUI thread down.
 */
#include "platform/mfc/app.h"

#include "platform/win/core/codepage.h"
#include "platform/win/gui_thread.h"

namespace {

// Function-local statics: an application object built during static initialisation finds them
// ready whatever the order of the translation units.
CWinApp*& current_app() {
  static CWinApp* app = nullptr;
  return app;
}

std::vector<std::wstring>& arguments() {
  static std::vector<std::wstring> list;
  return list;
}

std::wstring wide_argument(std::string_view argument) {
  // When UTF-8 conversion fails, each byte becomes one wide character of the same value. So
  // "a\xff" gives L'a' and wchar_t 0xFF instead of a lost argument.
  if (auto wide = win::multibyte_to_wide(win::code_page::utf8, argument)) return *wide;
  std::wstring bytes;
  for (const char byte : argument) bytes.push_back(static_cast<unsigned char>(byte));
  return bytes;
}

// The message's window, then the windows above it, until one keeps the message.
bool pre_translate(MSG& msg) {
  // For a popup window GetParent yields its owner, so owned dialogs pass messages to their owners.
  // Windows with no attached object are skipped, but the walk goes on upwards.
  for (HWND window = msg.hwnd; window; window = GetParent(window)) {
    CWnd* object = CWnd::FromHandlePermanent(window);
    if (object && object->PreTranslateMessage(&msg)) return true;
  }
  return false;
}

int run_message_loop_with_pre_translation() {
  win::set_message_filter(pre_translate);
  const int code = win::run_message_loop();
  // The filter is cleared so later loops do not call into window objects from this run.
  win::set_message_filter(nullptr);
  return code;
}

}  // namespace

CWinApp::CWinApp(LPCWSTR) { current_app() = this; }

CWinApp::~CWinApp() {
  // Only the newest object clears itself. The previous object is not restored, so AfxGetApp()
  // becomes null even while an older object lives.
  if (current_app() == this) current_app() = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() { return 0; }

CWinApp* AfxGetApp() { return current_app(); }

namespace mfc {

const std::vector<std::wstring>& command_line_arguments() { return arguments(); }

void set_command_line_arguments(std::vector<std::wstring> list) { arguments() = std::move(list); }

int run_application(CWinApp& app, int argc, char** argv) {
  // Cleared first so a second run does not append to the arguments of the first.
  arguments().clear();
  for (int i = 0; i < argc; ++i) arguments().push_back(wide_argument(argv[i]));
  app.m_hInstance = GetModuleHandleW(nullptr);
  int status = 1;
  if (app.InitInstance()) {
    run_message_loop_with_pre_translation();
    // The loop's own exit code is dropped; the status is whatever ExitInstance returns.
    status = app.ExitInstance();
  } else {
    if (app.m_pMainWnd) app.m_pMainWnd->DestroyWindow();
    app.ExitInstance();
  }
  win::shutdown_gui_thread();
  return status;
}

}  // namespace mfc
