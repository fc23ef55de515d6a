#!/usr/bin/env bash
# Sets up, builds Release, installs the plug-ins for this user and starts the
# stand-alone app.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZUNO_BUILD_DIR:-$root/build}
bash "$root/scripts/setup.sh"
jobs=${ZUNO_JOBS:-$(nproc)}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUNO_BUILD_TESTS=OFF
cmake --build "$build" -j"$jobs" --target ZunoVST_VST3 ZunoVST_Standalone ZunoVST_CLAP

art="$build/ZunoVST_artefacts/Release"
mkdir -p "$HOME/.vst3" "$HOME/.clap"
rm -rf "$HOME/.vst3/ZunoVST.vst3"
cp -r "$art/VST3/ZunoVST.vst3" "$HOME/.vst3/"
cp "$art/CLAP/ZunoVST.clap" "$HOME/.clap/ZunoVST.clap"
echo "installed: $HOME/.vst3/ZunoVST.vst3 and $HOME/.clap/ZunoVST.clap"

if [ "${ZUNO_NO_LAUNCH:-}" = 1 ]; then
  exit 0
fi
exec "$art/Standalone/ZunoVST"
