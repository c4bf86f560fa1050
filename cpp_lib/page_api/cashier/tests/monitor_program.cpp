// Stands in for a game-monitor program: a window of class "kTRNLOL_NOTIFY" that appends
// "<dwData>:<bytes>" and a line feed to the file named by its first argument for every
// WM_COPYDATA. Ends after 60 s at the latest.
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/win/windows.h"

namespace {

std::string record_file;

LRESULT window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    std::ofstream(record_file, std::ios::app) << data->dwData << ':'
                                              << std::string(static_cast<const char*>(data->lpData), data->cbData) << '\n';
    return 1;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  record_file = argv[1];
  alarm(60);
  win::init_gui_thread(win::gui_backend::headless);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &window_proc;
  window_class.lpszClassName = L"kTRNLOL_NOTIFY";
  RegisterClassExW(&window_class);
  CreateWindowExW(0, L"kTRNLOL_NOTIFY", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return win::run_message_loop();
}
