// Runs the GUI queue from the GTK main loop: a source whose dispatch runs the queue's sent calls,
// posted closures and due timers. The source may be entered again while it dispatches, so a
// nested loop run from the queue's work (a pop-up menu, a message box, a file chooser) goes on
// running the queue, as a modal loop on Windows dispatches the thread's messages and timers.
#include <gtk/gtk.h>

#include "platform/win/detail/gui_driver.h"
#include "platform/win/detail/gui_queue.h"
#include "platform/win/gtk/gtk_backends.h"
#include "platform/win/gtk/gtk_mouse.h"
#include "platform/win/gtk/x11_errors.h"

namespace win::detail {
namespace {

GSource* queue_source = nullptr;

// Ready when there is work to run; a quit alone wakes the loop (the queue's wakeup) without it.
gboolean source_prepare(GSource*, gint* timeout) {
  auto& queue = gui_queue::instance();
  if (queue.has_ready_work()) {
    *timeout = 0;
    return TRUE;
  }
  const auto next = queue.time_to_next_timer();
  *timeout = next ? static_cast<gint>(next->count()) : -1;
  return FALSE;
}

gboolean source_check(GSource*) { return gui_queue::instance().has_ready_work(); }

gboolean source_dispatch(GSource*, GSourceFunc, gpointer) {
  gui_queue::instance().dispatch_ready();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs queue_source_funcs = {source_prepare, source_check, source_dispatch, nullptr, nullptr,
                                   nullptr};

void attach_queue_source() {
  if (queue_source) return;
  queue_source = g_source_new(&queue_source_funcs, sizeof(GSource));
  g_source_set_priority(queue_source, G_PRIORITY_DEFAULT);
  g_source_set_can_recurse(queue_source, TRUE);
  g_source_attach(queue_source, nullptr);
}

void detach_queue_source() {
  if (!queue_source) return;
  g_source_destroy(queue_source);
  g_source_unref(queue_source);
  queue_source = nullptr;
}

class gtk_driver final : public gui_driver {
 public:
  void run_once() override { g_main_context_iteration(nullptr, TRUE); }
  void poll() override { g_main_context_iteration(nullptr, FALSE); }
  void stop() override {
    if (!queue_source) return;
    detach_queue_source();
    // Let GTK finish the destruction of the windows just closed.
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  }
};

}  // namespace

gui_driver* start_gtk_driver() {
  static gtk_driver driver;
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  install_x11_error_handler();
  start_gtk_mouse();
  attach_queue_source();
  return &driver;
}

void wake_gtk_driver() { g_main_context_wakeup(nullptr); }

}  // namespace win::detail
