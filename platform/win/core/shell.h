#pragma once
// The Windows shell realised on a freedesktop system: opening documents and URLs with
// xdg-open, starting programs, shortcut files (.desktop entries) and the desktop wallpaper
// (the GNOME background setting through gsettings). Programs are found on PATH and started
// with an argument vector, never through a shell.
#include <chrono>
#include <string>
#include <vector>

// Opens `target` (a URL or a file) with the desktop's default handler. The opener is watched
// for one second at most: false when it could not start or exited with an error in that time,
// true when it exited with success or is still running (without a desktop it may run the
// browser itself; it is then reaped in the background).
bool shell_open(const std::wstring& target);

namespace win {
// How long shell_open watches the opener (one second); returns the previous time. Tests whose
// fake opener must be seen to fail on a loaded machine give it longer.
std::chrono::milliseconds set_opener_look(std::chrono::milliseconds look);
}  // namespace win

// Starts the program at `file` with `arguments` in `folder` (the current folder when empty),
// without waiting for it: true when it started.
bool shell_start_program(const std::wstring& file, const std::vector<std::wstring>& arguments,
                         const std::wstring& folder);

// What a shortcut starts and shows.
struct shell_link_t {
  std::wstring target;                  // program file
  std::vector<std::wstring> arguments;  // each passed as one argument
  std::wstring description;             // left out when empty
  std::wstring icon;                    // icon file, left out when empty
  std::wstring working_folder;          // folder the program starts in, left out when empty
};

// Writes `link` as an executable desktop entry file at `file` (replaced atomically); a file
// name ending in ".lnk" (any letter case) ends in ".desktop" instead. 0 on success, else the
// system's error number at the failure.
int save_shell_link(const shell_link_t& link, const std::wstring& file);

// The program a desktop entry file starts (".lnk" read as ".desktop", as save_shell_link
// writes it): the first word of its Exec line, unquoted; empty when the file cannot be read or
// has no Exec line.
std::wstring read_shell_link_target(const std::wstring& file);

// How the wallpaper covers the screen.
enum class wallpaper_style { center, tile, stretch };

// Sets `image` as the desktop wallpaper with `style`. 0 on success, else the error number of
// the failed start or the setting tool's non-zero exit status.
int set_desktop_wallpaper(const std::wstring& image, wallpaper_style style = wallpaper_style::stretch);
