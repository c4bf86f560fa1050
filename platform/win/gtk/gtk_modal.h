#pragma once
// Modal GTK dialogs (message boxes, file choosers, the engine's dialogs) as nested loops a quit
// ends: on the GUI thread a quit requested of its queue (PostQuitMessage), before the GUI thread
// runs a quit signal (win::catch_session_end), answers the dialog as cancelled.
#include <gtk/gtk.h>

namespace win {

// Runs `dialog` as gtk_dialog_run does; the response, GTK_RESPONSE_CANCEL when a quit ended it
// (at once when one came before).
gint run_modal_dialog(GtkDialog* dialog);

}  // namespace win
