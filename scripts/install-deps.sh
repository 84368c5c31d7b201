#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Idempotent: packages already present are skipped.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  lld ccache   # faster links of the test binaries; compiles kept between builds
  libgtest-dev libgmock-dev libbenchmark-dev
  liblua5.2-dev libluabind-dev
  protobuf-compiler libprotobuf-dev
  libtinyxml-dev libpugixml-dev nlohmann-json3-dev libboost-dev
  libogg-dev libvorbis-dev
  libcurl4-openssl-dev
  libsdl2-dev libopenal-dev
  libegl-dev libgl-dev libepoxy-dev libegl1-mesa-dev libgl1-mesa-dri mesa-utils
  libpng-dev libjpeg62-turbo-dev libstb-dev libfreetype-dev
  glslang-dev glslang-tools spirv-cross libspirv-cross-c-shared-dev
  clang libclang-rt-14-dev
  fonts-dejavu-core
  xvfb xauth libxss1 libxtst6
  libx11-dev   # the host window of a screensaver host and the desktop window of wallpaper mode
  xscreensaver openbox  # tests: a real screensaver host runs the program as a hack; a window manager
  libssl-dev
  xplanet      # its Bright Star Catalogue becomes stars.bin at build time
  libnova-dev  # the sky tests' independent ephemeris
  libglib2.0-dev dbus  # the wallpaper's tray icon on the session bus; tests run a private bus
  librsvg2-bin  # the program's icon drawn from its SVG at build time
  libsndfile1-dev  # music tracks in MP3, FLAC, Opus and other formats
  lame flac  # tests: short MP3 and FLAC tracks encoded at test time
  libgtk-3-dev  # the settings window (frostmere-settings)
  libxrandr-dev libxinerama-dev  # every monitor of an X11 display: RandR monitors, Xinerama heads
  desktop-file-utils  # tests: the installed menu entries pass desktop-file-validate
  dbus-x11  # tests: a program that would start a session bus of its own finds dbus-launch
  libwayland-dev wayland-protocols  # the wallpaper's background layer on Wayland (wayland-scanner at build time)
  pcmanfm x11-xserver-utils  # tests: a file manager's desktop under the wallpaper; xset for the display's power
  sway grim  # tests: a headless wlroots compositor and its screenshots
  libre2-dev   # patterns from files and scripts are matched in linear time
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
