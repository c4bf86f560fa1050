// Runs the GUI queue from the GTK main loop: a source whose dispatch runs the queue's ready work,
// and one that runs only the calls sent from other threads and processes. GLib does not enter a
// source again while it dispatches, so a nested loop run from the queue's work (a pop-up menu,
// a message box) still serves sent calls through the second, as a modal loop does on Windows.
#include <gtk/gtk.h>

#include "platform/win/detail/gui_driver.h"
#include "platform/win/detail/gui_queue.h"
#include "platform/win/gtk/gtk_backends.h"
#include "platform/win/gtk/gtk_mouse.h"
#include "platform/win/gtk/x11_errors.h"

namespace win::detail {
namespace {

GSource* queue_source = nullptr;
GSource* sent_source = nullptr;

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

gboolean sent_prepare(GSource*, gint* timeout) {
  *timeout = -1;
  return gui_queue::instance().sends_waiting() > 0;
}

gboolean sent_check(GSource*) { return gui_queue::instance().sends_waiting() > 0; }

gboolean sent_dispatch(GSource*, GSourceFunc, gpointer) {
  gui_queue::instance().dispatch_sent();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs sent_source_funcs = {sent_prepare, sent_check, sent_dispatch, nullptr, nullptr, nullptr};

void attach(GSource*& source, GSourceFuncs& funcs) {
  if (source) return;
  source = g_source_new(&funcs, sizeof(GSource));
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_attach(source, nullptr);
}

void detach(GSource*& source) {
  if (!source) return;
  g_source_destroy(source);
  g_source_unref(source);
  source = nullptr;
}

class gtk_driver final : public gui_driver {
 public:
  void run_once() override { g_main_context_iteration(nullptr, TRUE); }
  void poll() override { g_main_context_iteration(nullptr, FALSE); }
  void stop() override {
    if (!queue_source) return;
    detach(queue_source);
    detach(sent_source);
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
  attach(queue_source, queue_source_funcs);
  attach(sent_source, sent_source_funcs);
  return &driver;
}

void wake_gtk_driver() { g_main_context_wakeup(nullptr); }

}  // namespace win::detail
