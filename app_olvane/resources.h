#pragma once
// The customer program's resources: the main window's dialog template, the tray menu, and the
// icons and banned-word list read from the resources folder beside the program.
#include <string>

// Files them in the process's resource tables; a second call changes nothing.
void add_olvane_resources();

// The picture file of icon resource `id` in the resources folder; empty when there is none.
std::wstring icon_file(int id);
// The program's own icon picture (icon 190); empty when there is none.
std::wstring program_icon_file();

// The banned-word list (resource 198): the text of its file; empty when there is none.
std::string ban_words_text();
