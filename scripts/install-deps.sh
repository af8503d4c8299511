#!/usr/bin/env bash
# Installs the Debian packages (Debian 12 "bookworm") the panel needs, with apt-get.
#   scripts/install-deps.sh run    what building and running the panel, quadrelctl and quadrel-sim
#                                  need (scripts/run.sh, scripts/build.sh, scripts/screenshot.sh)
#   scripts/install-deps.sh test   that and what the tests, the fuzzers and the checks need: clang,
#                                  mingw-w64 and Wine, clang-format, groff, the packaging tools
#                                  (scripts/test.sh; also the default)
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

what=${1:-test}
case "$what" in
  run|test) ;;
  *) echo "usage: scripts/install-deps.sh [run|test]" >&2; exit 2 ;;
esac

run_packages=(
  # build
  cmake ninja-build g++ pkg-config
  # Qt 6: Core, Gui, Widgets, Xml, Network (in qt6-base-dev), Svg, SerialPort, Charts
  qt6-base-dev qt6-svg-dev qt6-serialport-dev qt6-charts-dev libqt6opengl6-dev libgl-dev
  # the journal: Qt SQL's SQLite driver
  libqt6sql6-sqlite
  # HTTP(S) for the web bridge
  libcurl4-openssl-dev
  # an independent Modbus master: the benchmarks beside the program are configured with it
  libmodbus-dev
  # starting the panel where there is no screen (over ssh), and its font
  xvfb xauth fonts-dejavu-core
)
test_packages=(
  # the sqlite3 shell for the journal's kill check
  sqlite3
  # the web bridge's tests make their own certificate authority
  openssl
  # fuzzing (libFuzzer and its sanitizer runtime come with clang)
  clang libclang-rt-dev
  # syntax check of the Windows-only sources, and their cross-build for the Wine test
  g++-mingw-w64-x86-64-posix
  # running the Windows line layer under Wine (wine64 is the loader, wine the command)
  wine wine64
  # the Debian package (cpack's dependency scan)
  dpkg-dev file
  # quadrelctl's manual page is checked with groff
  groff-base
  # scripts/format.sh (the formatting check needs this exact version)
  clang-format-19
)

packages=("${run_packages[@]}")
if [ "$what" = test ]; then
  packages+=("${test_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
