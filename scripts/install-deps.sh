#!/usr/bin/env bash
# Installs every Debian package the suite needs to build, run and test.
# Idempotent and non-interactive: packages already present are skipped.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev libspdlog-dev wrk nginx
  # libraries
  libcpp-httplib-dev libasio-dev libjsoncpp-dev rapidjson-dev libcpptoml-dev libfmt-dev
  libssl-dev libc-ares-dev libprotobuf-dev protobuf-compiler zlib1g-dev libminizip-dev libunwind-dev
  # engine, windows, devices
  libwebkit2gtk-4.1-dev libgtk-3-dev libx11-dev libxtst-dev libxfixes-dev libxi-dev libxrandr-dev libcups2-dev libcairo2-dev libasound2-dev
  # the shared MIME database the file server takes its media types from
  shared-mime-info
  # services the tests start: virtual display, window manager, compositor, tray host, session bus,
  # print server; requests to the window manager as a taskbar sends them; screenshots; another
  # program's clipboard text; desktop entries started as a desktop starts them (gio); a display of
  # two monitors whose layout xrandr changes (Xorg with the dummy video driver)
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils
  xvfb xauth openbox xcompmgr trayer x11-utils xdotool libglib2.0-bin wmctrl imagemagick xclip dbus-x11 dbus-daemon cups cups-client cups-bsd cups-filters poppler-utils
  fonts-noto-cjk openssl iproute2 procps
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
