#!/usr/bin/env bash
# Installs what comflash needs to build, test and demonstrate on Debian.
# Installs only what is missing, so a second run costs nothing.
# With arguments, installs just those packages instead of the project's list.
set -euo pipefail
packages=(
  cmake g++ make clang libclang-rt-14-dev ninja-build
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  qt6-base-dev fonts-dejavu-core xvfb xauth openbox xdotool imagemagick
  socat lrzsz python3 ser2net
  desktop-file-utils lintian dpkg-dev file man-db zip unzip fonts-wine
)
[ $# -gt 0 ] && packages=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
