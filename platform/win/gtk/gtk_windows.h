#pragma once
// Attaches the GTK presenter to the window table (gtk backend).

namespace win::detail {

void start_gtk_windows();
void stop_gtk_windows();

}  // namespace win::detail
