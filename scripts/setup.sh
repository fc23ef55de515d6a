#!/usr/bin/env bash
# Installs every Debian package the project needs. Safe to run again: it only
# installs what is missing, and refreshes the package lists once per run.
set -euo pipefail

PKGS=(
  build-essential cmake pkg-config ninja-build git
  juce-modules-source juce-modules-source-data
  libasound2-dev libcurl4-gnutls-dev libfreetype-dev libgl-dev libgtk-3-dev
  libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev
  libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang-14 libclang-rt-14-dev
  xvfb xauth x11-utils iproute2 util-linux
  fonts-roboto-unhinted
  ffmpeg sox python3 imagemagick unzip
  gstreamer1.0-tools gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  libebur128-dev libjack-jackd2-dev
  libsodium-dev
  valgrind
  libavdevice-dev libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
