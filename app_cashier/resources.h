#pragma once
// The console's compiled-in resources: the dialog templates of the main window, the browser
// dialogs and the size grip, the tray menu and the icon.

// Files them in the process's resource tables; a second call changes nothing.
void add_cashier_resources();
