#include "platform/win/gtk/gtk_modal.h"

#include <memory>

#include "platform/win/detail/gui_queue.h"
#include "platform/win/session_end.h"

namespace win {
namespace {

// A dialog run off the GUI thread, seen from the thread that runs it.
struct standalone_run {
  GtkDialog* dialog = nullptr;
  bool up = true;
};

using standalone_ref = std::shared_ptr<standalone_run>;

gboolean cancel_standalone_run(gpointer data) {
  const standalone_run& run = **static_cast<standalone_ref*>(data);
  if (run.up) gtk_dialog_response(run.dialog, GTK_RESPONSE_CANCEL);
  return G_SOURCE_REMOVE;
}

// No GUI queue on this thread: a quit signal ends the dialog. The signal's thread queues the
// cancel on the main context this thread runs.
gint run_off_gui_thread(GtkDialog* dialog) {
  auto run = std::make_shared<standalone_run>(standalone_run{dialog});
  detail::set_session_end_listener([run] {
    g_idle_add_full(G_PRIORITY_DEFAULT, cancel_standalone_run, new standalone_ref(run),
                    [](gpointer data) { delete static_cast<standalone_ref*>(data); });
  });
  const gint answer = gtk_dialog_run(dialog);
  detail::set_session_end_listener({});
  run->up = false;
  return answer;
}

}  // namespace

gint run_modal_dialog(GtkDialog* dialog) {
  detail::nested_loop_scope loop([dialog] { gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL); });
  if (!loop.registered()) return run_off_gui_thread(dialog);
  const gint answer = gtk_dialog_run(dialog);
  return loop.leave() ? GTK_RESPONSE_CANCEL : answer;
}

}  // namespace win
