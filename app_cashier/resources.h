#pragma once
// The console's compiled-in resources: the main window's dialog template, the tray menu and
// the icon.

// Files them in the process's resource tables; a second call changes nothing.
void add_cashier_resources();
