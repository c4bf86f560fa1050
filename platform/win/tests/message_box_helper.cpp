// Shows one message box before any GUI thread exists (argv[1] the text, argv[2] the caption;
// with argv[3] "signals" the quit signals are caught first, as the programs do), then starts the
// GUI thread on GTK. Prints what it wrote to standard error, the answer and whether the GUI
// thread started.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/win/gui_thread.h"
#include "platform/win/message_box.h"
#include "platform/win/session_end.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  if (argc == 4 && std::string(argv[3]) == "signals") win::catch_session_end();
  dup2(STDOUT_FILENO, STDERR_FILENO);
  const std::string text = argv[1];
  const std::string caption = argv[2];
  const int answer = MessageBoxW(nullptr, std::wstring(text.begin(), text.end()).c_str(),
                                 std::wstring(caption.begin(), caption.end()).c_str(), MB_OK);
  std::printf("answer %d\n", answer);
  std::printf("gui thread %d\n", win::init_gui_thread(win::gui_backend::gtk) ? 1 : 0);
  return 0;
}
