#!/usr/bin/env bash
# Checks the include rules of the source layout and prints every line that breaks one:
#  1. an *_impl.h is included only from its own folder (or that folder's tests/);
#  2. GTK, GDK, X11, WebKit and GLib headers are included only under platform/;
#  3. the GUI-free platform core includes no GTK/X11 header, its own GTK backend's neither.
# Exits 1 when a rule is broken. Usage: scripts/check-layout.sh [SOURCE_ROOT]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# The GUI-free files of platform/win (platform_win_core, the library the plug-in links).
core_files='^platform/win/(atomic_file|codepage|debug_output|handles|ini|last_error|named_objects|network|object_names|power|process|registry|session|shared_object|shell|shell_folders|system_info)\.(h|cpp)$'
gui_system_headers='^(gtk|gdk|gdk-pixbuf|gdkx|X11|webkit2|webkit|jsc|JavaScriptCore|glib|gio|glib-object|gmodule)[/.]'
gtk_backend_headers='^platform/win/(gtk/.*|(detail/)?(gtk|x11)_[^/]*)\.h$'

# Every include as "file:line:header".
includes() {
  find . \( -path './build*' -o -path './.git' \) -prune -o -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.cc' \) \
    -print0 | xargs -0 -r grep -nHE '^\s*#\s*include\s*["<]' |
    sed -E 's|^\./||; s|^([^:]*:[0-9]+):\s*#\s*include\s*["<]([^">]*)[">].*|\1:\2|'
}

includes | awk -F: -v core="$core_files" -v gui="$gui_system_headers" -v backend="$gtk_backend_headers" '
  {
    file = $1; where = $1 ":" $2; header = $3
    folder = file; sub(/\/[^\/]*$/, "", folder)
    sub(/\/tests(\/.*)?$/, "", folder)
    header_folder = header; sub(/\/[^\/]*$/, "", header_folder)
    if (header ~ /_impl\.h$/ && header ~ /\// && header_folder != folder)
      problem(where, "includes " header " from outside its folder")
    if (file !~ /^platform\// && header ~ gui)
      problem(where, "includes the GUI header <" header "> outside platform/")
    if (file ~ core && (header ~ gui || header ~ backend))
      problem(where, "platform core includes the GUI header " header)
  }
  function problem(where, what) { print "layout: " where ": " what; broken = 1 }
  END { exit broken }'
