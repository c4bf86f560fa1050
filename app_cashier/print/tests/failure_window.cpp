/*
 * Opens a tiny window of its own class and subclasses it, so that each WM_PRINTER_FAILURE becomes
 * a failure_notice. The printer name is read from wparam, and the type and addon through the
 * lparam record. Every message then goes on to the default procedure. Closing destroys the window
 * and unregisters its class.
 */
#include "app_cashier/print/tests/failure_window.h"

#include "app_cashier/print/print_failure.h"
#include "platform/win/windows.h"

namespace print_test {
namespace {
constexpr wchar_t window_class_name[] = L"PrintFailureWindow";
}

HWND open_failure_window(std::vector<failure_notice>& notices) {
  WNDCLASSEXW window_class;
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.lpszClassName = window_class_name;
  RegisterClassExW(&window_class);
  HWND window = CreateWindowExW(0, window_class_name, L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  if (!window) return nullptr;
  win::subclass_window(window, [&notices](HWND to, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_PRINTER_FAILURE) {
      const auto* failure = reinterpret_cast<const printer_failure_t*>(lparam);
      notices.push_back({reinterpret_cast<const char*>(wparam), failure->type, failure->addon});
    }
    return DefWindowProcW(to, message, wparam, lparam);
  });
  return window;
}

void close_failure_window(HWND window) {
  if (window) DestroyWindow(window);
  // The class is unregistered even when no window was made, so the next open can register it
  // again.
  UnregisterClassW(window_class_name, nullptr);
}

}  // namespace print_test
