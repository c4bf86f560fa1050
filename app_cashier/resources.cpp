// The executable's compiled-in resources: dialog template, tray menu and icon.
