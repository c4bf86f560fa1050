#!/usr/bin/env bash
# Checks the include rules of the source layout and prints every line that breaks one:
#  1. an *_impl.h is included only from its own folder (or that folder's tests/);
#  2. GTK, GDK, X11, WebKit and GLib headers are included only under platform/;
#  3. the GUI-free platform core includes no GTK/X11 header, its own GTK backend's neither, and
#     the rest of platform/win reaches its GTK backend only through detail/gui_backend_set.h;
#  4. the layers include only downward: programs -> app_shared -> cpp_lib/page_api ->
#     cpp_lib/framework -> platform/{cef,mfc,print,audio} -> platform/win (the table below);
#     trellin includes only the GUI-free core, page_api/common never page_api/cashier, and the
#     two programs never each other. Tests and bench/ are exempt.
# Exits 1 when a rule is broken. Usage: scripts/check-layout.sh [SOURCE_ROOT]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# The GUI-free part of platform/win (platform_win_core, the library the plug-in links).
core_files='^platform/win/core/'
gui_system_headers='^(gtk|gdk|gdk-pixbuf|gdkx|X11|webkit2|webkit|jsc|JavaScriptCore|glib|gio|glib-object|gmodule)[/.]'
# The layers, highest first: a file may include headers of its own rank or below.
layer_ranks='
app_cashier/ 6
app_olvane/ 6
app_shared/ 5
cpp_lib/page_api/ 4
cpp_lib/framework/ 3
platform/cef/ 2
platform/mfc/ 2
platform/print/ 2
platform/audio/ 2
platform/win/ 1
plugins/trellin/ 0
'
gtk_backend_headers='^platform/win/(gtk/.*|(detail/)?(gtk|x11)_[^/]*)\.h$'

# Every include as "file:line:header".
includes() {
  find . \( -path './build*' -o -path './.git' \) -prune -o -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.cc' \) \
    -print0 | xargs -0 -r grep -nHE '^\s*#\s*include\s*["<]' |
    sed -E 's|^\./||; s|^([^:]*:[0-9]+):\s*#\s*include\s*["<]([^">]*)[">].*|\1:\2|'
}

includes | awk -F: -v core="$core_files" -v gui="$gui_system_headers" -v backend="$gtk_backend_headers" \
  -v ranks="$layer_ranks" '
  BEGIN {
    count = split(ranks, lines, "\n")
    for (i = 1; i <= count; ++i) {
      if (split(lines[i], field, " ") == 2) { layer[++layers] = field[1]; rank[field[1]] = field[2] }
    }
  }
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
    if (file ~ /^platform\/win\/[^\/]*$/ && header ~ /^platform\/win\/gtk\//)
      problem(where, "the GUI model includes its GTK backend header " header)
    if (file !~ /(^|\/)tests\// && file !~ /^bench\//) check_layers(where, file, header)
  }
  # The layer a path belongs to ("" for none).
  function layer_of(path,    i) {
    for (i = 1; i <= layers; ++i) if (index(path, layer[i]) == 1) return layer[i]
    return ""
  }
  function check_layers(where, file, header,    from, to) {
    from = layer_of(file); to = layer_of(header)
    if (from == "" || to == "" || from == to) return
    if (from == "plugins/trellin/") {
      if (header !~ core) problem(where, "trellin includes " header ", outside the GUI-free platform core")
    } else if (rank[to] == rank[from] && rank[from] == 6) {
      problem(where, "one program includes the other'"'"'s " header)
    } else if (rank[to] > rank[from]) {
      problem(where, "includes " header " from a higher layer (" to " above " from ")")
    }
  }
  $1 ~ /^cpp_lib\/page_api\/common\// && $3 ~ /^cpp_lib\/page_api\/cashier\// && $1 !~ /\/tests\// {
    problem($1 ":" $2, "page_api/common includes the console'"'"'s " $3)
  }
  function problem(where, what) { print "layout: " where ": " what; broken = 1 }
  END { exit broken }'
